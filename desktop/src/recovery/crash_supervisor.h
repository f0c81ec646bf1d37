#pragma once

// The crash supervisor process mode: watches the client (its parent) through a pidfd, confirms through
// the ready file, and once the client's process has ended acts on its intent: a crash ("armed") is
// relaunched within the limits of the restart history; a quit, a restart by the shell or an update
// hand-off ends the supervisor. Every step goes to "crash-recovery.log".

#include <string>
#include <vector>

#include "recovery/supervisor_args.h"
#include "support/clock.h"
#include "support/result.h"

namespace zvk {

// Returns once the client's end has been dealt with, or at a hand-off.
Status run_crash_supervisor(const CrashSupervisorArgs& args, Clock& clock = default_clock());

// The whole mode, for the process entry once argument 1 is the flag: parse, run, report. Gives the
// exit code, 0 for every successful end (a suppressed relaunch included) and 1 for every failure.
int run_crash_supervisor_mode(const std::vector<std::string>& args);

}  // namespace zvk
