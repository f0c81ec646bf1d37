/*
 * Sends one host line, with a line feed added, to the options' printer, or to standard error when
 * none is set.
 */
#include "engine/host/engine_console.h"

#include "support/console.h"

namespace zvk {

void print_engine_host_line(const EngineHost& host, std::string line) {
  if (!host.options().print_line) return write_stderr_line(line);
  line.push_back('\n');
  host.options().print_line(line);
}

}  // namespace zvk
