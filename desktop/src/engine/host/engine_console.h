#pragma once

#include <string>

#include "engine/host/engine_host.h"

namespace zvk {

// Writes one line of the host, with its line feed, to standard error (or where the host's options
// send its lines).
void print_engine_host_line(const EngineHost& host, std::string line);

}  // namespace zvk
