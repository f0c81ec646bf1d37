#pragma once

// The engine log: the engine's error stream copied line by line, unchanged, into "engine.log" in the
// engine folder, which moves aside to "engine.log.1" (one previous file) when it would grow past 2 MiB.
//
// A line that would not fit in one log even alone (a progress bar that writes "\r" and never "\n") is
// written in pieces of the log's size as it comes, each moving the log aside as a line would: the pump
// holds at most one piece, and neither file ever grows past the log's size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/fd.h"

namespace zvk {

inline constexpr std::string_view kEngineLogName = "engine.log";
inline constexpr std::string_view kEngineLogPreviousName = "engine.log.1";
inline constexpr std::uint64_t kEngineLogLimit = 2 * 1024 * 1024;

// Where the pump tells that "engine.log" is a symbolic link or not a regular file, which it neither
// follows nor writes: one line, without its line feed, once per engine folder in the client's life.
using EngineLogReport = std::function<void(std::string line)>;

// The body of the log pump thread of one engine process: returns when the error stream ends. When the
// log cannot be opened, the stream is still read to its end and dropped, so that an engine never
// blocks on a full error pipe (and is never restarted over) because of a logging problem. After a read
// error the bytes of an unfinished last line are dropped: only the end of the stream writes them.
void pump_engine_log(Fd log, const std::filesystem::path& engine_dir, const EngineLogReport& report = {});

// Reads the stream to its end and drops what it reads.
void drain_engine_log(Fd log);

}  // namespace zvk
