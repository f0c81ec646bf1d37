#include "engine/engine_stderr.h"

#include <unistd.h>

#include <cerrno>

namespace zvk {

void drain_engine_log(const std::filesystem::path& engine_dir, Fd log) {
  // The rotating "engine.log" in engine_dir takes these lines once the log joins the host.
  (void)engine_dir;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(log.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace zvk
