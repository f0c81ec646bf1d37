#pragma once

// The engine host: the one shared object of the desktop engine, with the engine's addresses and
// folder, the running engine process, the supervisor's control channel, the caches replayed to every
// new engine process, and the flags and locks through which the host's threads meet.
//
// The order of its locks is checked as they are taken (host_lock_order.h).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

struct EngineHost;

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

struct EngineHost {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::EngineHost";

  EngineHost(std::shared_ptr<EngineShell> app, std::string web, std::string api, std::filesystem::path dir,
             bool signatures, EngineHostOptions times, EngineHostParts parts);
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  const std::shared_ptr<EngineShell> app_handle;
  const std::string web_url;
  const std::string api_url;
  const std::filesystem::path engine_dir;
  HostPoisonable<std::optional<EngineProcess>> process_slot{HostLock::ProcessSlot};
  HostPoisonable<std::optional<ControlSender>> control_sender{HostLock::ControlSender};
  FlagWithCondition running{HostLock::Running};
  HostPoisonable<std::unordered_map<std::string, std::shared_ptr<ReplySlot>>> pending_requests{
      HostLock::PendingRequests};
  std::atomic<std::uint64_t> next_request_id{1};
  std::atomic<std::size_t> engine_requests_in_flight{0};
  std::atomic<std::size_t> engine_request_bytes_in_flight{0};  // of their lines
  std::atomic<std::uint64_t> generation{0};
  HostPoisonable<std::optional<EngineIdentity>> identity_cache{HostLock::IdentityCache};
  HostPoisonable<std::optional<nlohmann::json>> last_power_message{HostLock::PowerMessage};
  HostPoisonable<SessionTokenState> last_session_token;
  FlagWithCondition session_check{HostLock::SessionCheck};
  FlagWithCondition manifest_check{HostLock::ManifestCheck};
  HostPoisonable<std::monostate> bundle_lock{HostLock::BundleLock};
  const bool signature_required;
  std::atomic<bool> stopping{false};
  std::atomic<bool> threads_started{false};
  // How the engine's tree is held together; none: the client's own choice (engine_containment). Set only
  // before the first start.
  std::optional<EngineContainment> containment;

  const EngineHostOptions options;
  const EngineHostParts parts;

  // Last, so that its threads are joined before any other member goes.
  HostThreads threads;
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
