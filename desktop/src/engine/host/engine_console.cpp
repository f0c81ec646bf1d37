#include "engine/host/engine_console.h"

#include <unistd.h>

namespace zvk {

void print_engine_host_line(const EngineHost& host, std::string line) {
  line.push_back('\n');
  if (host.options().print_line) return host.options().print_line(line);
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zvk
