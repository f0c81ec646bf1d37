/*
 * Raises the host's session check under its lock and wakes every waiter, unless that lock is
 * poisoned.
 */
#include "engine/engine_session_changed.h"

#include <mutex>

namespace zvk {

void desktop_engine_session_changed(EngineHost& host) {
  std::lock_guard lock(host.session_check.mutex);
  if (host.session_check.poisoned) return;
  host.session_check.value = true;
  host.session_check.changed.notify_all();
}

}  // namespace zvk
