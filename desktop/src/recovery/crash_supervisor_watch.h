#pragma once

// The client's watch on its own crash supervisor. A supervisor can end while the client runs (an
// out-of-memory kill, a stray signal); the client would then report crash recovery it no longer has, and
// a later crash would not be relaunched. The watch waits on a pidfd of the supervisor on the
// asynchronous runtime (no thread is held while it waits). Once the supervisor that the slot holds has
// ended while its intent still says "armed", its handle leaves the slot (desktop_info then reports
// crashRecoveryAvailable false), one line on standard error says so, and a new supervisor is armed on a
// runtime lane of the watch's own (never the shared blocking pool, which other work can hold) and
// stored, and watched in its turn. The slot's lock is not held while the new supervisor starts and
// confirms (a quit on the main thread must not wait for that); an intent recorded meanwhile still
// reaches the new supervisor (slot_arming.h). Re-arming is bounded: at most `rearms_per_window` in any
// `window`; an end beyond that waits until the window allows the next one.
//
// A supervisor that ends on the client's own word (a restart, an update hand-off) is left alone, and so
// is an empty slot (an update install holds the handle): the watch looks again every
// `empty_slot_recheck` until a handle is back.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "recovery/crash_recovery_arming.h"
#include "recovery/crash_supervisor_handle.h"
#include "shell/app.h"
#include "support/result.h"

namespace zvk {

struct CrashSupervisorWatchOptions {
  std::size_t rearms_per_window = 3;
  std::chrono::seconds window{3600};
  std::chrono::milliseconds empty_slot_recheck{1000};
  // Arms a new supervisor, on the watch's lane, writing its first intent with `write_first_intent`: the
  // real arming unless a test puts a stand-in here.
  using ArmFunction = std::function<Result<CrashSupervisorHandle>(const shell::App& app,
                                                                  FirstIntentWriter write_first_intent)>;
  ArmFunction arm = [](const shell::App& app, FirstIntentWriter write_first_intent) {
    return arm_crash_recovery(app, std::move(write_first_intent));
  };
};

// Starts the watch of whatever supervisor `slot` holds (any thread). It runs until the runtime shuts
// down, the slot's lock is poisoned, or the client's own word ended the supervisor.
void watch_crash_supervisor(const shell::App& app, std::shared_ptr<CrashSupervisorSlot> slot,
                            CrashSupervisorWatchOptions options = {});

// The line the watch prints when the supervisor has ended (`status` as the recovery sentences give an
// exit status); `rearm_delay` is how long the next arming waits for the bound, zero when it comes at once.
std::string crash_supervisor_ended_line(const std::string& status, std::chrono::seconds rearm_delay);

}  // namespace zvk
