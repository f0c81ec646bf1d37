/*
 * Builds and runs the engine host. The host keeps its caches and the session record behind locks
 * that drop writes and give nothing once poisoned. Start makes a fresh control channel, hands its
 * receiver to a supervisor thread and, on the first start only, launches the companion threads.
 * Stop and close set the stopping flag, queue a shutdown message, then wait on the running flag.
 * Close also shuts the two wake-up flags and joins every host thread by one deadline.
 */
#include "engine/host/engine_host.h"

#include <system_error>
#include <thread>

#include "engine/host/engine_host_internals.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_supervisor.h"
#include "engine/host/signature_policy.h"
#include "engine/protocol/engine_messages.h"
#include "shell/fatal.h"
#include "support/env.h"

namespace zvk {

// The session record starts as never sent, so the first relay_session to a new host always writes
// a line.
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

void EngineHost::remember_identity(EngineIdentity identity) {
  // A poisoned cache lock drops the identity without any error.
  if (auto cached = identity_cache_.lock(); !cached.poisoned) *cached.guard = std::move(identity);
}

std::optional<EngineIdentity> EngineHost::remembered_identity() {
  auto cached = identity_cache_.lock();
  if (cached.poisoned) return std::nullopt;
  return *cached.guard;
}

void EngineHost::remember_power_message(nlohmann::json message) {
  if (auto stored = last_power_message_.lock(); !stored.poisoned) *stored.guard = std::move(message);
}

std::optional<nlohmann::json> EngineHost::stored_power_message() {
  auto stored = last_power_message_.lock();
  if (stored.poisoned) return std::nullopt;
  return *stored.guard;
}

// Never sent differs from anything. After "abc", none or "xyz" differ and "abc" does not. After a
// null, only a token differs.
bool session_token_differs(const SessionTokenState& last, const std::optional<std::string>& token) {
  if (std::holds_alternative<SessionNeverSent>(last)) return true;
  if (const auto* sent = std::get_if<std::string>(&last)) return !token || *token != *sent;
  return token.has_value();
}

void EngineHost::relay_session(const std::optional<std::string>& token, bool force) {
  auto last = last_session_token_.lock();
  if (last.poisoned) return;
  if (!force && !session_token_differs(*last.guard, token)) return;
  // The lock stays held across the write so that decisions reach the engine in order. On a failed
  // write the record is left unchanged, so the next pass compares against the old value and tries
  // again.
  if (!send_engine_line(*this, std::nullopt, make_session_message(token))) return;
  if (token) {
    *last.guard = *token;
  } else {
    *last.guard = SessionSentNull{};
  }
}

bool EngineHost::wait_for_session_check() {
  return session_check_.wait_and_lower(options_.session_interval);
}

void EngineHost::wake_session_check() {
  session_check_.raise();
}

bool EngineHost::wait_for_manifest_check() {
  return manifest_check_.wait_and_lower(options_.manifest_check_interval);
}

void EngineHost::request_manifest_check() {
  manifest_check_.raise();
}

void EngineHost::await_reply(std::string id, std::shared_ptr<ReplySlot> reply) {
  if (auto pending = pending_requests_.lock(); !pending.poisoned)
    (*pending.guard)[std::move(id)] = std::move(reply);
}

void EngineHost::forget_reply(const std::string& id) {
  if (auto pending = pending_requests_.lock(); !pending.poisoned) pending.guard->erase(id);
}

Result<std::shared_ptr<EngineHost>> make_engine_host(std::shared_ptr<EngineShell> app, std::string web_url,
                                                     std::string api_url, EngineHostOptions options,
                                                     EngineHostParts parts) {
  std::filesystem::path engine_dir;
  // A non-empty ZVK_DESKTOP_ENGINE_DIR overrides the folder. Otherwise it is "engine" under the
  // local data folder, and a failure to resolve that fails the whole creation.
  if (auto from_env = env_path(std::string(kEngineDirVariable)); from_env && !from_env->empty()) {
    engine_dir = *from_env;
  } else {
    auto local = app->local_data_dir();
    if (!local) return Error::caused("Unable to resolve the desktop engine directory", local.error());
    engine_dir = *local / "engine";
  }
  // Either the options force signatures or the web origin's own policy requires them.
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
  FlagWithCondition& running_flag = EngineHostInternals::running(*host);
  std::unique_lock running(running_flag.mutex);
  if (running_flag.poisoned) return;
  // Stopping is lowered before the running check, so a start on a supervisor that is already
  // running still cancels a pending stop.
  EngineHostInternals::set_stopping(*host, false);
  if (running_flag.value) return;

  // Each start makes a new channel. Moving its sender into the slot closes any previous sender, so
  // an old receiver sees Closed once its queue is drained.
  auto [sender, receiver] = make_control_channel();
  if (auto slot = EngineHostInternals::control_sender(*host).lock_or("poisoned"); slot.ok()) {
    **slot = std::move(sender);
  }
  // The receiving end moves into the thread; held in a shared box because std::function copies.
  auto box = std::make_shared<std::optional<ControlReceiver>>(std::move(receiver));
  // The thread moves the receiver out of the shared box and empties it, so the copies of the
  // lambda keep no receiving end.
  const bool started = spawn_host_thread(*host, [host, box] {
    ControlReceiver control = std::move(**box);
    box->reset();
    run_engine_supervisor_thread(host, std::move(control));
  });
  // A failed spawn leaves running false, so a later start tries again.
  if (!started) return;
  running_flag.value = true;

  // mark_threads_started is true only once. If a companion cannot be spawned, those after it in
  // the list are not started.
  if (EngineHostInternals::mark_threads_started(*host)) {
    for (const auto& companion : host->parts().companions)
      if (!spawn_host_thread(*host, [host, companion] { companion(host); })) return;
  }
}

void stop_desktop_engine(const EngineShell& app) {
  stop_engine_host(app.registered_engine_host());
}

void stop_engine_host(const std::shared_ptr<EngineHost>& host) {
  if (!host) return;
  // Stopping is set before the shutdown message is queued, so the supervisor already sees it when
  // the message arrives.
  EngineHostInternals::set_stopping(*host, true);
  send_engine_control(*host, EngineControl::shutdown());

  FlagWithCondition& running_flag = EngineHostInternals::running(*host);
  std::unique_lock running(running_flag.mutex);
  if (running_flag.poisoned) return;
  // Returns when the supervisor clears running or when stop_wait passes, whichever comes first; a
  // timeout is not reported.
  running_flag.changed.wait_for(running, host->options().stop_wait, [&] { return !running_flag.value; });
}

Status close_engine_host(EngineHost& host, std::chrono::milliseconds bound) {
  // One deadline covers both the supervisor wait and the thread joins, so the whole close takes at
  // most `bound`.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  host.stopping_.store(true);
  send_engine_control(host, EngineControl::shutdown());
  bool supervisor_ended = true;
  {
    std::unique_lock running(host.running_.mutex);
    if (!host.running_.poisoned)
      supervisor_ended =
          host.running_.changed.wait_until(running, deadline, [&] { return !host.running_.value; });
  }
  // Closing the flags makes the session relay and manifest checker waits return false, so their
  // threads can leave their loops and be joined.
  host.session_check_.close();
  host.manifest_check_.close();
  // The return value is the number of threads still running at the deadline.
  const std::size_t running = host.threads_.join_all_until(deadline);
  if (running == 0) return ok_status();
  const auto ms = bound.count();
  // A bound of 5000 ms reads "5 s"; 1500 ms reads "1500 ms".
  std::string sentence = "The desktop engine host did not end within " +
                         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
                         ": " + std::to_string(running) + " of its threads are still running";
  if (!supervisor_ended) sentence += ", its supervisor among them";
  return Error(std::move(sentence));
}

void send_engine_control(EngineHost& host, EngineControl message) {
  auto slot = EngineHostInternals::control_sender(host).lock_or("poisoned");
  // There is no sender before the first start. A send refused because the receiver is gone is
  // dropped silently.
  if (!slot.ok() || !**slot) return;
  (void)(**slot)->send(message);
}

Result<std::optional<std::string>> running_bundle_file(EngineHost& host) {
  // A failed lock of the process slot gives the state-unavailable sentence as the error.
  ZVK_TRY_ASSIGN(auto slot, EngineHostInternals::process_slot(host).lock_or(kEngineStateUnavailable));
  if (!*slot) return std::optional<std::string>();
  return std::optional<std::string>((*slot)->bundle_file);
}

}  // namespace zvk
