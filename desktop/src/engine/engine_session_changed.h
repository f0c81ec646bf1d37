#pragma once

// The page's word that its sign-in session changed: the session relay makes its pass at once instead of
// at its next tick. Whether a session line follows is the relay's decision.

#include "engine/engine_host.h"

namespace zvk {

// Sets the host's session check and wakes its waiters; a poisoned lock wakes nobody. Never blocks for
// longer than the lock is held by its other users.
void desktop_engine_session_changed(EngineHost& host);

}  // namespace zvk
