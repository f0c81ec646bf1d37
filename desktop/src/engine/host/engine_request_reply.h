#pragma once

// Serving one request of the engine: runs on a thread of its own, started by the output reader, and
// writes the reply only to the engine process of `generation`. The methods are those of
// handle_engine_request.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/host/engine_host.h"

namespace zvk {

// At most this many requests of the engine are served at once, each on a thread of its own; a request
// beyond them is answered at once with the busy sentence, so no engine can make the client start
// threads without end.
inline constexpr std::size_t kEngineRequestsInFlightMax = 64;
// Nor more than this many bytes of request lines, whose id, method and parameters a request's thread
// holds (and whose id its reply repeats) until it is answered: 64 requests of 16 MiB lines would
// otherwise hold gigabytes while an engine that does not read keeps their replies waiting.
inline constexpr std::size_t kEngineRequestBytesInFlightMax = std::size_t{64} << 20;
inline constexpr std::string_view kEngineRequestsBusyText =
    "The desktop app is busy with too many of the engine's requests.";

// The body of a request thread. The client's DesktopState is looked up first, for every method; when it
// is missing the thread ends with the shell's fatal error and no reply. A result or sentence that the
// line writer refuses is answered with the failure that says so (engine_reply_line_text). A reply for
// an engine process that has stopped or been replaced, or whose write fails, is dropped without a trace.
void reply_to_engine_request(std::shared_ptr<EngineHost> host, std::string id, std::string method,
                             nlohmann::json params, std::uint64_t generation);

}  // namespace zvk
