#pragma once

// The supervisor: the host's thread that owns the engine process. In a loop of passes it makes a
// bundle ready, starts the engine on it, replays the host's cached state, and watches the control
// channel; an unexpected exit leads to a new pass after a growing delay, a restart to a graceful stop
// and an immediate new pass, a shutdown to a graceful stop and the end of the loop.

#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/host/control_channel.h"
#include "engine/host/engine_host.h"

namespace zvk {

inline constexpr std::string_view kEngineDidNotStartLine = "ZVK Quorvel desktop engine did not start: ";
inline constexpr std::string_view kEngineExitedLine =
    "ZVK Quorvel desktop engine exited unexpectedly; starting it again.";

enum class BackoffOutcome { Stop, Continue };

void run_engine_supervisor_thread(std::shared_ptr<EngineHost> host, ControlReceiver control);

// The restart delay of the restart count.
std::chrono::milliseconds engine_restart_delay(const EngineHost& host, std::uint64_t restart_count);

BackoffOutcome wait_engine_backoff(EngineHost& host, ControlReceiver& control,
                                   std::chrono::milliseconds delay);

// Takes the process of `generation` out of the slot, kills and reaps it, and forgets the session
// token sent to it.
void stop_engine_process(EngineHost& host, std::uint64_t generation);

}  // namespace zvk
