#pragma once

// Crash recovery, as the rest of the client reaches it: the supervisor process mode for the process
// entry, and the client's half (arming at set-up, the intents at the end, the hand-off before an
// update install, re-arming after a failed one).

#include "recovery/crash_recovery_arming.h"    // IWYU pragma: export
#include "recovery/crash_recovery_startup.h"   // IWYU pragma: export
#include "recovery/crash_supervisor.h"         // IWYU pragma: export
#include "recovery/crash_supervisor_handle.h"  // IWYU pragma: export
#include "recovery/crash_supervisor_watch.h"   // IWYU pragma: export
#include "recovery/recovery_intent.h"          // IWYU pragma: export
#include "recovery/slot_arming.h"              // IWYU pragma: export
#include "recovery/supervisor_args.h"          // IWYU pragma: export
