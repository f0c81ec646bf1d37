#pragma once

// The engine host: the one shared object of the desktop engine, with the engine's addresses and
// folder, the running engine process, the supervisor's control channel, the caches replayed to every
// new engine process, and the flags and locks through which the host's threads meet.
//
// Its locked state stays inside: the layers above it (the bundle, the page's commands) use the
// operations below, each of which takes its own lock and lends none. The order of its locks is checked
// as they are taken (host_lock_order.h).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/channel/engine_input.h"
#include "engine/host/control_channel.h"
#include "engine/host/engine_host_options.h"
#include "engine/host/engine_shell.h"
#include "engine/host/engine_spawn.h"
#include "engine/host/flag_condition.h"
#include "engine/host/host_lock_order.h"
#include "engine/host/host_threads.h"
#include "engine/protocol/engine_identity.h"
#include "engine/protocol/reply_slot.h"
#include "support/fd.h"
#include "support/process.h"
#include "support/result.h"

namespace zvk {

class EngineOutputTurn;

inline constexpr std::string_view kEngineDirVariable = "ZVK_DESKTOP_ENGINE_DIR";
inline constexpr std::string_view kEngineStateUnavailable = "The desktop engine state is unavailable";
inline constexpr std::string_view kBundleLockUnavailable = "The desktop engine bundle lock is unavailable";
inline constexpr std::string_view kEngineDidNotAnswerText = "The desktop engine did not answer.";

class EngineHost;

// The module an engine process runs, made ready for one start.
struct ReadyBundle {
  std::filesystem::path path;  // the module to run
  std::string file;            // its file name, as the manifest gives it
};

// What the parts of the engine above the host (the bundle, the page's relay) do for it; each may be
// empty.
struct EngineHostParts {
  // Makes the bundle ready for a start, called with `bundle_lock` held; the error is the start failure
  // sentence. Without it no engine starts.
  std::function<Result<ReadyBundle>(EngineHost&)> ready_bundle;
  // After every start, before the host replays the identity and the power state it holds.
  std::function<void(EngineHost&)> after_start;
  // Threads that live as long as the host, started at its first start only, in this order, each with a
  // host reference.
  std::vector<std::function<void(std::shared_ptr<EngineHost>)>> companions;
};

// The running engine process, while it is stored in `process_slot`. Dropping it closes the client's
// handles; it does not end the process.
struct EngineProcess {
  EngineChild child;        // the engine and what it starts; its three streams taken out
  std::string bundle_file;  // the file of the manifest whose bundle it runs
  // The engine's input, written only by send_engine_line and closed by the stop. Writers hold a
  // reference of their own while they write, so that the slot is never held for a write.
  std::shared_ptr<EngineInput> input;
  std::uint64_t generation = 0;
  // Its output, which a requester may read while it waits for its reply.
  std::shared_ptr<EngineOutputTurn> output;
};

// What the engine last received of the session: nothing yet, null, or a token (kept).
struct SessionNeverSent {
  friend bool operator==(const SessionNeverSent&, const SessionNeverSent&) = default;
};
struct SessionSentNull {
  friend bool operator==(const SessionSentNull&, const SessionSentNull&) = default;
};
using SessionTokenState = std::variant<SessionNeverSent, SessionSentNull, std::string>;

// Whether the engine is to be told `token`, given what it last received.
bool session_token_differs(const SessionTokenState& last, const std::optional<std::string>& token);

class EngineHost {
 public:
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::EngineHost";

  EngineHost(std::shared_ptr<EngineShell> app, std::string web, std::string api, std::filesystem::path dir,
             bool signatures, EngineHostOptions times, EngineHostParts parts);
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // What the host was made with; fixed for its life.
  const std::shared_ptr<EngineShell>& app() const { return app_; }
  const std::string& web_url() const { return web_url_; }
  const std::string& api_url() const { return api_url_; }
  const std::filesystem::path& engine_dir() const { return engine_dir_; }
  bool signature_required() const { return signature_required_; }
  const EngineHostOptions& options() const { return options_; }
  const EngineHostParts& parts() const { return parts_; }

  // What every new engine process is told again: the page's identity and the power state the page
  // last sent. Each takes its own lock; with that lock poisoned nothing is kept and none is given.
  void remember_identity(EngineIdentity identity);
  std::optional<EngineIdentity> remembered_identity();
  void remember_power_message(nlohmann::json message);
  std::optional<nlohmann::json> stored_power_message();

  // Tells the engine the session `token` when it differs from what the engine last received, or always
  // with `force`, and records it once its line is written. The comparison, the line and the record hold
  // the session's lock, so that the engine gets the changes in the order they were decided; a failed
  // line leaves the record as it was. Nothing when that lock is poisoned.
  void relay_session(const std::optional<std::string>& token, bool force);

  // The wake-ups of the session relay and the manifest checker. A wait returns when its flag is raised
  // or its interval (session_interval, manifest_check_interval) has passed, and lowers the flag; false
  // once the flag's lock is poisoned or the flag is closed with its host. A raise of a poisoned flag
  // does nothing.
  bool wait_for_session_check();
  void wake_session_check();
  bool wait_for_manifest_check();
  void request_manifest_check();

  // Runs `work` with the lock held under which a bundle is made ready or replaced, and gives what it
  // gives; the bundle lock's sentence when that lock is poisoned.
  template <typename Work>
  std::invoke_result_t<Work&> with_bundle_lock(Work&& work) {
    auto locked = bundle_lock_.lock();
    if (locked.poisoned) return Error(std::string(kBundleLockUnavailable));
    return work();
  }

  // The client's requests to the engine that wait for their replies: the ids they take, and the reply
  // each awaits by its id until it is answered or forgotten. Nothing is kept while that lock is poisoned.
  std::uint64_t take_request_id() { return next_request_id_.fetch_add(1); }
  std::uint64_t next_request_id() const { return next_request_id_.load(); }
  void await_reply(std::string id, std::shared_ptr<ReplySlot> reply);
  void forget_reply(const std::string& id);

  // The generation of the newest engine process.
  std::uint64_t generation() const { return generation_.load(); }

  bool stopping() const { return stopping_.load(); }
  bool threads_started() const { return threads_started_.load(); }

  // How the engine's tree is held together; none: the client's own choice (engine_containment). Set only
  // before the first start.
  const std::optional<EngineContainment>& containment() const { return containment_; }
  void set_containment(EngineContainment containment) { containment_ = containment; }

 private:
  // The host's threads are started and joined only by these two.
  friend bool spawn_host_thread(EngineHost& host, std::function<void()> body);
  friend Status close_engine_host(EngineHost& host, std::chrono::milliseconds bound);
  // The host's own files reach its locked state through this (engine_host_internals.h), the tests
  // through their own seam; nothing above the host does.
  friend class EngineHostInternals;
  friend class EngineHostTestAccess;

  const std::shared_ptr<EngineShell> app_;
  const std::string web_url_;
  const std::string api_url_;
  const std::filesystem::path engine_dir_;
  HostPoisonable<std::optional<EngineProcess>> process_slot_{HostLock::ProcessSlot};
  HostPoisonable<std::optional<ControlSender>> control_sender_{HostLock::ControlSender};
  FlagWithCondition running_{HostLock::Running};
  HostPoisonable<std::unordered_map<std::string, std::shared_ptr<ReplySlot>>> pending_requests_{
      HostLock::PendingRequests};
  std::atomic<std::uint64_t> next_request_id_{1};
  std::atomic<std::size_t> engine_requests_in_flight_{0};
  std::atomic<std::size_t> engine_request_bytes_in_flight_{0};
  std::atomic<std::uint64_t> generation_{0};
  HostPoisonable<std::optional<EngineIdentity>> identity_cache_{HostLock::IdentityCache};
  HostPoisonable<std::optional<nlohmann::json>> last_power_message_{HostLock::PowerMessage};
  HostPoisonable<SessionTokenState> last_session_token_;
  FlagWithCondition session_check_{HostLock::SessionCheck};
  FlagWithCondition manifest_check_{HostLock::ManifestCheck};
  HostPoisonable<std::monostate> bundle_lock_{HostLock::BundleLock};
  const bool signature_required_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> threads_started_{false};
  std::optional<EngineContainment> containment_;

  const EngineHostOptions options_;
  const EngineHostParts parts_;

  // Last, so that its threads are joined before any other member goes.
  HostThreads threads_;
};

// A new host for the web and API origins, with the parts above it. It creates no folder and starts no
// thread.
Result<std::shared_ptr<EngineHost>> make_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                     std::string api_url, EngineHostOptions options,
                                                     EngineHostParts parts);

// Starts the supervisor (and, at the first start only, the host's companion threads).
void start_engine_host(const std::shared_ptr<EngineHost>& host);

// Stops the host's engine and waits for its supervisor, at most the stop wait. Safe for no host, for a
// host that never started and for one that is stopped already.
void stop_engine_host(const std::shared_ptr<EngineHost>& host);

// stop_engine_host of the host registered with the shell.
void stop_desktop_engine(const EngineShell& app);

// Ends the host for good: stops its engine, ends the session relay and the manifest checker, and waits
// for every thread the host started, no longer than `bound` in all. Fails, naming how many threads are
// still running, when they did not all end by then; a later call waits for them again. Never from one of
// those threads, nor from the main thread while a relay pass may wait for it.
Status close_engine_host(EngineHost& host, std::chrono::milliseconds bound);

// Queues a message for the supervisor; dropped when there is no sending end or its lock is poisoned.
void send_engine_control(EngineHost& host, EngineControl message);

// The bundle file of the running engine process, none when none is stored.
Result<std::optional<std::string>> running_bundle_file(EngineHost& host);

// Starts a thread owned by the host. A thread that cannot be made is the calling thread's fatal error:
// it is reported as "failed to spawn thread" and false is returned, so the caller ends what it was doing.
bool spawn_host_thread(EngineHost& host, std::function<void()> body);

}  // namespace zvk
