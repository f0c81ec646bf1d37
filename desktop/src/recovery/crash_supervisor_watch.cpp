#include "recovery/crash_supervisor_watch.h"

#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "recovery/recovery_intent.h"
#include "recovery/slot_arming.h"
#include "shell/asio.h"
#include "shell/runtime.h"
#include "support/console.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/process.h"

namespace zvk {
namespace {

using SteadyClock = shell::Runtime::Clock;

// The end of a supervisor is handled (and the new one armed) on a thread that nothing but this watch
// uses: on the shared blocking pool it would wait behind whatever holds that pool, the page's calls to an
// engine that does not answer among them, and a client that crashed meanwhile would not be relaunched.
// One watch runs per client, and it hands over one job at a time.
constexpr shell::LaneSpec kWatchLane{"crash supervisor watch", 1, 1};

// What the slot holds when the watch looks at it.
struct Look {
  enum class Kind { Watch, Empty, Stop } kind = Kind::Stop;
  pid_t pid = -1;
  Fd pidfd;
};

Look look_at(CrashSupervisorSlot& slot) {
  auto locked = slot.lock();
  if (locked.poisoned) return {};
  if (!locked.guard->has_value()) return {Look::Kind::Empty, -1, Fd()};
  const pid_t pid = (*locked.guard)->process.pid();
  // The handle has not reaped its process, so the pid still names it, ended or not.
  Fd pidfd = open_pidfd(pid);
  if (!pidfd) return {};
  return {Look::Kind::Watch, pid, std::move(pidfd)};
}

using ArmFunction = CrashSupervisorWatchOptions::ArmFunction;

void report_unavailable(const Error& error) {
  write_stderr("ZVK Quorvel native crash recovery is unavailable: " + error.sentence() + "\n");
}

enum class AfterEnd { Lost, Other, Stop };

struct EndOutcome {
  AfterEnd after = AfterEnd::Stop;
  bool rearm_tried = false;
  bool rearmed = false;
};

// Arms a new supervisor for the slot that `arming` began for, with the slot's lock released while it
// starts and confirms, and stores it while the slot is still empty. A handle that came back meanwhile
// (an update install's, after a failed hand-off) stays, and the new supervisor is told to end as at a
// hand-off: two supervisors would both relaunch a crashed client.
EndOutcome rearm_into(const shell::App& app, CrashSupervisorSlot& slot, SlotArming& arming,
                      const ArmFunction& arm) {
  auto armed = arm(app, arming.first_intent_writer());
  std::optional<CrashSupervisorHandle> surplus;
  EndOutcome outcome{AfterEnd::Lost, true, false};
  {
    auto locked = slot.lock();
    arming.finish(locked.guard);
    if (locked.poisoned) return {};
    if (armed && locked.guard->has_value()) {
      surplus = std::move(armed).value();
      outcome = {AfterEnd::Other};
    } else if (armed) {
      *locked.guard = std::move(armed).value();
      outcome.rearmed = true;
    }
  }
  if (!armed) report_unavailable(armed.error());
  if (surplus) (void)write_recovery_intent(*surplus, RecoveryIntent::UpdateHandoff);
  return outcome;
}

// Once the supervisor `pid` has ended: when the slot still holds it and its intent still says "armed",
// its handle leaves the slot, the line is printed, and (with `arm`) a new supervisor is armed for the
// slot. Other: the slot holds another one, or none. Stop: the client's own word ended it, or the lock is
// poisoned.
EndOutcome handle_end(const shell::App& app, CrashSupervisorSlot& slot, pid_t pid,
                      std::chrono::seconds rearm_delay, const ArmFunction* arm) {
  std::optional<SlotArming> arming;
  {
    auto locked = slot.lock();
    if (locked.poisoned) return {};
    auto& held = *locked.guard;
    if (!held.has_value() || held->process.pid() != pid) return {AfterEnd::Other};
    auto intent = load_recovery_intent(held->intent_path);
    if (!intent || *intent != RecoveryIntent::Armed) return {};
    auto status = held->process.try_wait();
    const std::string text =
        status && *status ? describe_recovery_exit_status(**status) : std::string("ended");
    (void)remove_file(held->intent_path);
    held.reset();  // its process is reaped
    write_stderr(crash_supervisor_ended_line(text, rearm_delay));
    if (arm == nullptr) return {AfterEnd::Lost};
    // In the same hold as the removal: an intent recorded from here on reaches the new supervisor.
    arming.emplace(locked.guard);
  }
  return rearm_into(app, slot, *arming, *arm);
}

// A re-arm that had to wait for the bound: only while the slot is still empty.
EndOutcome rearm_later(const shell::App& app, CrashSupervisorSlot& slot, const ArmFunction& arm) {
  std::optional<SlotArming> arming;
  {
    auto locked = slot.lock();
    if (locked.poisoned) return {};
    if (locked.guard->has_value()) return {AfterEnd::Other};
    arming.emplace(locked.guard);
  }
  return rearm_into(app, slot, *arming, arm);
}

asio::awaitable<void> await_readable(Fd pidfd) {
  asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, pidfd.release());
  std::error_code ignored;
  auto wait = descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                    asio::redirect_error(asio::use_awaitable, ignored));
  co_await std::move(wait);
}

// The re-arm bound: the instants of the re-arms in the last window.
class RearmBound {
 public:
  RearmBound(std::size_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}

  // How long the next re-arm must wait from `now`.
  SteadyClock::duration delay(SteadyClock::time_point now) {
    while (!done_.empty() && now - done_.front() >= window_)
      done_.pop_front();
    if (done_.size() < limit_) return SteadyClock::duration::zero();
    return done_.front() + window_ - now;
  }
  void record(SteadyClock::time_point at) { done_.push_back(at); }

 private:
  std::size_t limit_;
  std::chrono::seconds window_;
  std::deque<SteadyClock::time_point> done_;
};

asio::awaitable<void> watch(shell::App app, std::shared_ptr<CrashSupervisorSlot> slot,
                            CrashSupervisorWatchOptions options) {
  shell::Runtime& runtime = app.runtime();
  RearmBound bound(options.rearms_per_window, options.window);
  for (;;) {
    Look look = look_at(*slot);
    if (look.kind == Look::Kind::Stop) co_return;
    if (look.kind == Look::Kind::Empty) {
      auto pause = runtime.sleep_for(options.empty_slot_recheck);
      co_await std::move(pause);
      continue;
    }
    auto ended = await_readable(std::move(look.pidfd));
    co_await std::move(ended);

    // At once, while the bound allows it; in the same hold of the slot's lock as the handle's removal.
    const auto delay = bound.delay(runtime.now());
    const bool at_once = delay <= SteadyClock::duration::zero();
    auto handling =
        runtime.run_on_lane(kWatchLane, [app, slot, pid = look.pid, arm = options.arm, at_once,
                                         seconds = std::chrono::ceil<std::chrono::seconds>(delay)] {
          return handle_end(app, *slot, pid, at_once ? std::chrono::seconds::zero() : seconds,
                            at_once ? &arm : nullptr);
        });
    std::optional<EndOutcome> outcome = co_await std::move(handling);
    if (!outcome || outcome->after == AfterEnd::Stop) co_return;
    if (outcome->after == AfterEnd::Other) continue;
    if (!outcome->rearm_tried) {
      auto wait = runtime.sleep_for(delay);
      co_await std::move(wait);
      auto later = runtime.run_on_lane(
          kWatchLane, [app, slot, arm = options.arm] { return rearm_later(app, *slot, arm); });
      outcome = co_await std::move(later);
      if (!outcome || outcome->after == AfterEnd::Stop) co_return;
      if (outcome->after == AfterEnd::Other) continue;
    }
    bound.record(runtime.now());
    if (!outcome->rearmed) co_return;
  }
}

}  // namespace

std::string crash_supervisor_ended_line(const std::string& status, std::chrono::seconds rearm_delay) {
  std::string line = "ZVK Quorvel crash supervisor ended (" + status +
                     "): native crash recovery is unavailable until a new one is armed";
  if (rearm_delay > std::chrono::seconds::zero()) line += " in " + std::to_string(rearm_delay.count()) + " s";
  return line + "\n";
}

void watch_crash_supervisor(const shell::App& app, std::shared_ptr<CrashSupervisorSlot> slot,
                            CrashSupervisorWatchOptions options) {
  if (!slot) return;
  app.runtime().spawn(watch(app, std::move(slot), std::move(options)));
}

}  // namespace zvk
