#include "engine/host/engine_host.h"

#include <system_error>
#include <thread>

#include "engine/host/engine_supervisor.h"
#include "engine/host/signature_policy.h"
#include "shell/fatal.h"
#include "support/env.h"

namespace zvk {

EngineHost::EngineHost(std::shared_ptr<EngineShell> app, std::string web, std::string api,
                       std::filesystem::path dir, bool signatures, EngineHostOptions times,
                       EngineHostParts parts)
    : app_(std::move(app)),
      web_url_(std::move(web)),
      api_url_(std::move(api)),
      engine_dir_(std::move(dir)),
      last_session_token_(HostLock::SessionToken, SessionNeverSent{}),
      signature_required_(signatures),
      options_(times),
      parts_(std::move(parts)) {}

Result<std::shared_ptr<EngineHost>> make_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                     std::string api_url, EngineHostOptions options,
                                                     EngineHostParts parts) {
  std::filesystem::path engine_dir;
  if (auto from_env = env_path(std::string(kEngineDirVariable)); from_env && !from_env->empty()) {
    engine_dir = *from_env;
  } else {
    auto local = app->local_data_dir();
    if (!local) return Error::caused("Unable to resolve the desktop engine directory", local.error());
    engine_dir = *local / "engine";
  }
  const bool signatures = options.force_signature_check || engine_signature_required(web_url);
  return std::make_shared<EngineHost>(std::move(app), std::move(web_url), std::move(api_url),
                                      std::move(engine_dir), signatures, options, std::move(parts));
}

bool spawn_host_thread(EngineHost& host, std::function<void()> body) {
  if (host.threads_.start(std::move(body))) return true;
  shell::report_fatal("failed to spawn thread");
  return false;
}

void start_engine_host(const std::shared_ptr<EngineHost>& host) {
  std::unique_lock running(host->running().mutex);
  if (host->running().poisoned) return;
  host->set_stopping(false);
  if (host->running().value) return;

  auto [sender, receiver] = make_control_channel();
  if (auto slot = host->control_sender().lock_or("poisoned"); slot.ok()) {
    **slot = std::move(sender);
  }
  // The receiving end moves into the thread; held in a shared box because std::function copies.
  auto box = std::make_shared<std::optional<ControlReceiver>>(std::move(receiver));
  const bool started = spawn_host_thread(*host, [host, box] {
    ControlReceiver control = std::move(**box);
    box->reset();
    run_engine_supervisor_thread(host, std::move(control));
  });
  if (!started) return;
  host->running().value = true;

  if (host->mark_threads_started()) {
    for (const auto& companion : host->parts().companions)
      if (!spawn_host_thread(*host, [host, companion] { companion(host); })) return;
  }
}

void stop_desktop_engine(const EngineShell& app) {
  stop_engine_host(app.registered_engine_host());
}

void stop_engine_host(const std::shared_ptr<EngineHost>& host) {
  if (!host) return;
  host->set_stopping(true);
  send_engine_control(*host, EngineControl::shutdown());

  std::unique_lock running(host->running().mutex);
  if (host->running().poisoned) return;
  host->running().changed.wait_for(running, host->options().stop_wait,
                                   [&] { return !host->running().value; });
}

Status close_engine_host(EngineHost& host, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  host.set_stopping(true);
  send_engine_control(host, EngineControl::shutdown());
  bool supervisor_ended = true;
  {
    std::unique_lock running(host.running().mutex);
    if (!host.running().poisoned)
      supervisor_ended =
          host.running().changed.wait_until(running, deadline, [&] { return !host.running().value; });
  }
  host.session_check().close();
  host.manifest_check().close();
  const std::size_t running = host.threads_.join_all_until(deadline);
  if (running == 0) return ok_status();
  const auto ms = bound.count();
  std::string sentence = "The desktop engine host did not end within " +
                         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                         ": " + std::to_string(running) + " of its threads are still running";
  if (!supervisor_ended) sentence += ", its supervisor among them";
  return Error(std::move(sentence));
}

void send_engine_control(EngineHost& host, EngineControl message) {
  auto slot = host.control_sender().lock_or("poisoned");
  if (!slot.ok() || !**slot) return;
  (void)(**slot)->send(message);
}

Result<std::optional<std::string>> running_bundle_file(EngineHost& host) {
  ZVK_TRY_ASSIGN(auto slot, host.process_slot().lock_or(kEngineStateUnavailable));
  if (!*slot) return std::optional<std::string>();
  return std::optional<std::string>((*slot)->bundle_file);
}

}  // namespace zvk
