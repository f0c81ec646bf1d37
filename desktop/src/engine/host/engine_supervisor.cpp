#include "engine/host/engine_supervisor.h"

#include <algorithm>
#include <filesystem>

#include "engine/host/engine_console.h"
#include "engine/host/engine_host_internals.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_log.h"
#include "engine/host/engine_output.h"
#include "engine/host/engine_spawn.h"
#include "engine/protocol/engine_messages.h"
#include "support/files.h"

namespace zvk {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kRuntimeName = "zvk-node";
constexpr std::string_view kStateFolderName = "state";
// How long the shutdown line (and a line in progress before it) may wait for room in the engine's input.
constexpr std::chrono::seconds kShutdownLineWait{1};
// How long a stop waits for the rest of the engine's tree once the engine itself is killed.
constexpr std::chrono::seconds kTreeEndBound{5};

// One supervisor run over one control channel; `closed` is set once the channel was seen closed.
struct Supervision {
  std::shared_ptr<EngineHost> host;
  ControlReceiver& control;
  bool closed = false;
};

Result<std::filesystem::path> locate_runtime(EngineHost& host) {
  auto exe = host.app()->current_exe();
  if (!exe) return Error::caused("Unable to locate the app", exe.error());
  const auto folder = exe->parent_path();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_regular_file(folder / kRuntimeName, ec))
    return Error("The desktop engine's Node runtime is missing from this install.");
  return folder / kRuntimeName;
}

void replay_cached_state(EngineHost& host) {
  if (host.parts().after_start) host.parts().after_start(host);

  if (auto identity = host.remembered_identity())
    (void)send_engine_line(host, std::nullopt, make_identity_message(*identity));
  if (auto power = host.stored_power_message()) (void)send_engine_line(host, std::nullopt, *power);
}

void discard_process(EngineChild& child) {
  child.end(kTreeEndBound);
}

// Steps from the bundle to the replay; the started process's generation, or the start failure.
Result<std::uint64_t> start_engine(const std::shared_ptr<EngineHost>& host) {
  ZVK_TRY_ASSIGN(ReadyBundle bundle, host->with_bundle_lock([&]() -> Result<ReadyBundle> {
    if (!host->parts().ready_bundle) return Error("The desktop engine has no bundle to run");
    return host->parts().ready_bundle(*host);
  }));
  ZVK_TRY_ASSIGN(std::filesystem::path runtime, locate_runtime(*host));
  const auto state_dir = host->engine_dir() / kStateFolderName;
  if (Status made = create_dirs(state_dir, 0700); !made)
    return Error::caused("Unable to create the desktop engine state directory", made.error());

  const EngineSpawn spawn{runtime, bundle.path, state_dir, host->api_url()};
  ZVK_TRY_ASSIGN(EngineChild child,
                 spawn_engine_process(spawn, host->containment().value_or(engine_containment())));
  Fd input = std::move(child.input());
  Fd output = std::move(child.output());
  Fd log = std::move(child.log());
  std::string_view missing = !input    ? "The desktop engine has no input"
                             : !output ? "The desktop engine has no output"
                             : !log    ? "The desktop engine has no log"
                                       : "";
  if (!missing.empty()) {
    discard_process(child);
    return Error(std::string(missing));
  }

  const std::uint64_t generation = EngineHostInternals::next_generation(*host);
  auto output_turn = make_engine_output_turn(host, std::move(output), generation);
  {
    auto slot = EngineHostInternals::process_slot(*host).lock();
    if (slot.poisoned) {
      // Closing the handles alone would leave an engine that nobody watches.
      discard_process(child);
      return Error(std::string(kEngineStateUnavailable));
    }
    slot.guard->reset();
    slot.guard->emplace(EngineProcess{std::move(child), bundle.file,
                                      std::make_shared<EngineInput>(std::move(input)), generation,
                                      output_turn});
  }

  if (!spawn_host_thread(*host, [host, output_turn] { output_turn->run_reader(); })) {
    stop_engine_process(*host, generation);
    return Error("failed to spawn thread");
  }
  auto log_box = std::make_shared<Fd>(std::move(log));
  // The pump holds no host reference; its report goes where the host's lines go (none: standard error).
  EngineLogReport report;
  if (host->options().print_line) {
    report = [print = host->options().print_line](std::string line) {
      line.push_back('\n');
      print(line);
    };
  }
  if (!spawn_host_thread(*host, [dir = host->engine_dir(), log_box, report] {
        pump_engine_log(std::move(*log_box), dir, report);
      })) {
    // Without a reader of its error stream the engine would block once the pipe is full.
    stop_engine_process(*host, generation);
    return Error("failed to spawn thread");
  }

  replay_cached_state(*host);
  return generation;
}

enum class WatchEnd { Exited, Shutdown };

WatchEnd watch_engine(Supervision& run, std::uint64_t generation) {
  for (;;) {
    if (run.host->stopping()) return WatchEnd::Shutdown;
    auto received = run.control.receive();
    if (received.outcome == ControlReceiver::Outcome::Closed) {
      run.closed = true;
      return WatchEnd::Shutdown;
    }
    switch (received.message.kind) {
      case EngineControl::Kind::Exited:
        if (received.message.generation == generation) return WatchEnd::Exited;
        break;
      case EngineControl::Kind::Restart:
        return WatchEnd::Shutdown;
      case EngineControl::Kind::Shutdown:
        break;
    }
  }
}

// The shutdown line goes to the stored engine without queueing behind the writers of the moment: those
// whose lines have not begun give up at once, one whose line has begun finishes it, and the engine's input
// is closed after the shutdown line, or without it when an engine that does not read has no room for it
// within its second. An engine that reads sees the line, then the end of its input.
void send_shutdown_line(EngineHost& host) {
  std::shared_ptr<EngineInput> input;
  {
    auto slot = EngineHostInternals::process_slot(host).lock();
    if (slot.poisoned || !*slot.guard) return;
    input = (*slot.guard)->input;
  }
  auto line = engine_line_text(make_shutdown_message());
  if (!line) return;
  (void)input->close(*line, SteadyClock::now() + kShutdownLineWait);
}

void shut_engine_down(Supervision& run, std::uint64_t generation) {
  send_shutdown_line(*run.host);
  // The engine's grace counts from the line, written or given up, not from before its wait.
  const auto deadline = SteadyClock::now() + run.host->options().shutdown_grace;
  for (;;) {
    auto received = run.control.receive_until(deadline);
    if (received.outcome == ControlReceiver::Outcome::Closed) {
      run.closed = true;
      break;
    }
    if (received.outcome == ControlReceiver::Outcome::TimedOut) break;
    if (received.message.kind == EngineControl::Kind::Exited && received.message.generation == generation)
      break;
  }
  stop_engine_process(*run.host, generation);
}

BackoffOutcome back_off(Supervision& run, std::uint64_t restart_count) {
  const auto delay = engine_restart_delay(*run.host, restart_count);
  auto outcome = wait_engine_backoff(*run.host, run.control, delay);
  return outcome;
}

void run_engine_supervisor(Supervision& run) {
  std::uint64_t restart_count = 0;
  for (;;) {
    if (run.host->stopping()) return;
    const auto pass_start = SteadyClock::now();
    auto started = start_engine(run.host);
    if (!started) {
      print_engine_host_line(*run.host, std::string(kEngineDidNotStartLine) + started.error().sentence());
      if (back_off(run, restart_count) == BackoffOutcome::Stop) return;
      ++restart_count;
      continue;
    }
    const std::uint64_t generation = *started;
    if (watch_engine(run, generation) == WatchEnd::Shutdown) {
      shut_engine_down(run, generation);
      // With the channel closed nothing can ever restart or stop this supervisor again.
      if (run.closed) return;
      restart_count = 0;
      continue;
    }
    stop_engine_process(*run.host, generation);
    print_engine_host_line(*run.host, std::string(kEngineExitedLine));
    if (SteadyClock::now() - pass_start >= run.host->options().long_run) restart_count = 0;
    if (back_off(run, restart_count) == BackoffOutcome::Stop) return;
    ++restart_count;
  }
}

}  // namespace

std::chrono::milliseconds engine_restart_delay(const EngineHost& host, std::uint64_t restart_count) {
  const auto& delays = host.options().restart_delays;
  return delays[std::min<std::uint64_t>(restart_count, delays.size() - 1)];
}

BackoffOutcome wait_engine_backoff(EngineHost& host, ControlReceiver& control,
                                   std::chrono::milliseconds delay) {
  const auto deadline = SteadyClock::now() + delay;
  if (host.stopping()) return BackoffOutcome::Stop;
  auto stop_or_continue = [&] { return host.stopping() ? BackoffOutcome::Stop : BackoffOutcome::Continue; };
  for (;;) {
    if (SteadyClock::now() >= deadline) return BackoffOutcome::Continue;
    auto received = control.receive_until(deadline);
    switch (received.outcome) {
      case ControlReceiver::Outcome::Closed:
        return BackoffOutcome::Stop;
      case ControlReceiver::Outcome::TimedOut:
        return stop_or_continue();
      case ControlReceiver::Outcome::Message:
        if (received.message.kind == EngineControl::Kind::Restart) return stop_or_continue();
        if (host.stopping()) return BackoffOutcome::Stop;
        break;
    }
  }
}

void stop_engine_process(EngineHost& host, std::uint64_t generation) {
  std::optional<EngineProcess> taken;
  {
    auto slot = EngineHostInternals::process_slot(host).lock();
    if (!slot.poisoned && *slot.guard && (*slot.guard)->generation == generation) {
      taken = std::move(*slot.guard);
      slot.guard->reset();
    }
  }
  if (taken) {
    // Writers still at the engine's input give up now rather than at their deadlines.
    (void)taken->input->close(std::nullopt, SteadyClock::now());
    discard_process(taken->child);
    taken.reset();
  }
  EngineHostInternals::forget_relayed_session(host);
}

namespace {

void answer_pending_requests(EngineHost& host) {
  for (auto& [id, reply] : EngineHostInternals::take_every_reply(host))
    reply->deliver(Error(std::string(kEngineDidNotAnswerText)));
}

}  // namespace

void run_engine_supervisor_thread(std::shared_ptr<EngineHost> host, ControlReceiver control) {
  Supervision run{host, control};
  for (;;) {
    run_engine_supervisor(run);
    // The engine is gone for good: a requester still waiting for its answer has its outcome now, not
    // at the end of its wait, so that no blocking job outlives the stop.
    if (host->stopping() || run.closed) answer_pending_requests(*host);
    FlagWithCondition& running_flag = EngineHostInternals::running(*host);
    std::unique_lock running(running_flag.mutex);
    if (running_flag.poisoned) return;
    // A closed channel can never bring a shutdown or a restart: this supervisor is over either way.
    if (host->stopping() || run.closed) {
      if (auto sender = EngineHostInternals::control_sender(*host).lock(); !sender.poisoned)
        sender.guard->reset();
      running_flag.value = false;
      running_flag.changed.notify_all();
      return;
    }
  }
}

}  // namespace zvk
