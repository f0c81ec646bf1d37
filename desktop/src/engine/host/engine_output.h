#pragma once

// What the host does with each line of the engine's output: serves a request of the engine on a thread of
// its own, hands a reply to its waiter.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/fd.h"

#include "engine/channel/engine_output_turn.h"
#include "engine/host/engine_host.h"
#include "engine/host/engine_output_busy.h"
#include "engine/protocol/engine_output_line.h"

namespace zvk {

inline constexpr std::string_view kEngineLineTooLargeLine =
    "ZVK Quorvel desktop engine wrote an output line of more than 65536 JSON values; its output is no longer "
    "read.";

// Handles one line of the output of the process of `generation` (without its line end, valid UTF-8):
// starts a thread for an engine request, or hands its busy reply to `busy` (that process's) beyond the
// requests served at once; hands a reply to its waiter. Never writes to the engine, so that no engine
// which does not read its input holds up the reading of its output. `stop` is set when the reading has
// to end.
void handle_engine_line(const std::shared_ptr<EngineHost>& host, std::string_view text,
                        std::uint64_t generation, EngineBusyReplies& busy, bool& stop);

// The output of the process of `generation`, read by the host: each line handled as above, the host's
// lines printed where the host prints, and its end told to the supervisor. The turn holds no reference of
// the host, whose process slot holds the turn; the reader thread holds the host for the turn's life.
std::shared_ptr<EngineOutputTurn> make_engine_output_turn(const std::shared_ptr<EngineHost>& host, Fd output,
                                                          std::uint64_t generation);

}  // namespace zvk
