#pragma once

// The engine log: the engine's error stream copied line by line, unchanged, into "engine.log" in the
// engine folder, which moves aside to "engine.log.1" (one previous file) when it would grow past 2 MiB.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/fd.h"

namespace zvk {

inline constexpr std::string_view kEngineLogName = "engine.log";
inline constexpr std::string_view kEngineLogPreviousName = "engine.log.1";
inline constexpr std::uint64_t kEngineLogLimit = 2 * 1024 * 1024;

// The body of the log pump thread of one engine process: returns when the error stream ends. When the
// log cannot be opened, the stream is still read to its end and dropped, so that an engine never
// blocks on a full error pipe (and is never restarted over) because of a logging problem.
void pump_engine_log(Fd log, const std::filesystem::path& engine_dir);

// Reads the stream to its end and drops what it reads.
void drain_engine_log(Fd log);

}  // namespace zvk
