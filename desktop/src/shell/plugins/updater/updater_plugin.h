#pragma once

// The updater: checks the update endpoint for a newer release, downloads and verifies its package
// against the configured minisign key, and runs the installer, which ends the client.
//
//     auto builder = app.plugin<UpdaterPlugin>()->builder();
//     ZVK_TRY(builder.endpoints({endpoint}));
//     builder.on_before_exit(stop_engine);
//     ZVK_TRY_ASSIGN(Updater updater, builder.build());
//     ZVK_TRY_ASSIGN(std::optional<Update> found, updater.check());
//
// All of it blocks the calling thread on the network; call it from a task or a worker thread, never
// from the main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/plugin.h"
#include "shell/plugins/updater/update_record.h"
#include "shell/plugins/updater/update_workers.h"
#include "support/result.h"
#include "support/semantic_version.h"
#include "support/url.h"

namespace zvk::shell {

// "The configured updater endpoint must use a secure protocol like `https`."
inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

class Updater;

class UpdaterBuilder {
 public:
  // Replaces the configured endpoints. Only https ones unless the settings allow insecure transport.
  Status endpoints(const std::vector<Url>& endpoints);
  // Takes the place of the shell's own clean-up before the installer starts.
  void on_before_exit(std::function<void()> hook) { before_exit_ = std::move(hook); }
  Result<Updater> build() const;

 private:
  friend class UpdaterPlugin;
  UpdaterSettings settings_;
  UpdaterTarget platform_;
  UpdaterTransport transport_;
  std::string current_version_;
  std::function<void()> before_exit_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
};

class Updater {
 public:
  // One GET of each endpoint in turn until one answers a release document; the newer release, none
  // (204, or not newer), or the updater's error text.
  Result<std::optional<Update>> check() const;

 private:
  friend class UpdaterBuilder;
  UpdaterSettings settings_;
  UpdaterTarget platform_;
  UpdaterTransport transport_;
  SemanticVersion current_;
  std::string current_text_;
  std::function<void()> before_exit_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
};

// Update tasks that may run at once; each ends within its transport bounds.
inline constexpr std::size_t kUpdateTaskLimit = 16;

class UpdaterPlugin : public Plugin {
 public:
  // How the installer's start ends the client; the default flushes the standard streams and ends the
  // process at once with the code, without running exit handlers on other threads' feet.
  using EndProcess = std::function<void(int code)>;

  UpdaterPlugin(UpdaterTarget platform, UpdaterTransport transport = {}, EndProcess end_process = {});
  std::string_view name() const override { return "updater"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  // At the application's exit the update threads are cancelled and joined: the exit waits for no
  // transfer, only for what each thread's own bounds allow.
  void on_run_event(App& app, RunEvent& event) override;

  const UpdaterSettings& settings() const { return settings_; }
  // A builder from the configured settings, with the application's version as the current one.
  UpdaterBuilder builder() const;

  // The package of the update, verified against the configured key, or the updater's error text.
  Result<std::string> download(const Update& update) const;
  // Unpacks the installer, runs the update's before-exit hook, starts the installer and ends the
  // process with exit code 0. Returns only with an error, or when the process end was replaced and
  // returned.
  Status install(const Update& update, std::string_view package) const;

  // Runs update work on a thread of the updater's own (UpdateWorkers), at most kUpdateTaskLimit at once.
  Status start_work(std::function<void()> job) { return workers_.start(std::move(job)); }

 private:
  App app_;
  UpdaterSettings settings_;
  UpdaterTarget platform_;
  UpdaterTransport transport_;
  EndProcess end_process_;
  // Last, so that it goes first: its threads use the rest of the plug-in until they are joined.
  UpdateWorkers workers_{kUpdateTaskLimit};
};

// The client's version as it travels in the endpoint's path: control characters, "+", DEL and every
// byte outside ASCII percent-encoded ("1.2.3+4" becomes "1.2.3%2B4").
std::string encode_version_for_path(std::string_view version);

// The endpoint's text with its placeholders filled.
std::string fill_endpoint_placeholders(std::string text, std::string_view current_version,
                                       const UpdaterTarget& platform);

}  // namespace zvk::shell
