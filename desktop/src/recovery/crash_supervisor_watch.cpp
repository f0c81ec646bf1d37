#include "recovery/crash_supervisor_watch.h"

#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "recovery/recovery_intent.h"
#include "shell/asio.h"
#include "shell/runtime.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/process.h"

namespace zvk {
namespace {

using SteadyClock = shell::Runtime::Clock;

void write_stderr(const std::string& line) {
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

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

// Once the supervisor `pid` has ended: its handle, taken out of the slot, when the slot still holds it
// and its intent still says "armed" (the status text beside it); none when the client's own word ended
// it or the slot holds another one.
struct Lost {
  CrashSupervisorHandle handle;
  std::string status;
};

enum class AfterEnd { Lost, Other, Stop };

AfterEnd take_lost(CrashSupervisorSlot& slot, pid_t pid, std::optional<Lost>& lost) {
  auto locked = slot.lock();
  if (locked.poisoned) return AfterEnd::Stop;
  auto& held = *locked.guard;
  if (!held.has_value() || held->process.pid() != pid) return AfterEnd::Other;
  auto intent = load_recovery_intent(held->intent_path);
  if (!intent || *intent != RecoveryIntent::Armed) return AfterEnd::Stop;
  auto status = held->process.try_wait();
  std::string text = status && *status ? describe_recovery_exit_status(**status) : std::string("ended");
  lost.emplace(Lost{std::move(*held), std::move(text)});
  held.reset();
  return AfterEnd::Lost;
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

    std::optional<Lost> lost;
    const AfterEnd after = take_lost(*slot, look.pid, lost);
    if (after == AfterEnd::Stop) co_return;
    if (after == AfterEnd::Other) continue;
    (void)remove_file(lost->handle.intent_path);
    const std::string status = lost->status;
    lost.reset();  // the handle's process is reaped

    const auto delay = bound.delay(runtime.now());
    write_stderr(crash_supervisor_ended_line(status, std::chrono::ceil<std::chrono::seconds>(delay)));
    if (delay > SteadyClock::duration::zero()) {
      auto wait = runtime.sleep_for(delay);
      co_await std::move(wait);
    }
    bound.record(runtime.now());
    auto arming = runtime.run_blocking(
        [app, arm = options.arm]() -> std::optional<Result<CrashSupervisorHandle>> { return arm(app); });
    std::optional<Result<CrashSupervisorHandle>> armed = co_await std::move(arming);
    if (!armed) co_return;
    if (!*armed) {
      write_stderr("ZVK Quorvel native crash recovery is unavailable: " + armed->error().sentence() + "\n");
      co_return;
    }
    if (!store_crash_supervisor(*slot, std::move(*armed).value())) co_return;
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
