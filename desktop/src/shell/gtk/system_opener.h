#pragma once

// Opening a URL with the user's default handler for its scheme, through GIO.

#include <string>

#include "support/result.h"

namespace zvk::shell::gtk {

// GIO's text on failure (no handler for the scheme, the handler failed to start).
Status open_with_system(const std::string& url);

}  // namespace zvk::shell::gtk
