#pragma once

// The web process's half of deciding the top frame's navigations before their requests are sent.

#include <webkit2/webkit-web-extension.h>

namespace zvk::shell::gtk {

// Watches `page` for as long as it lives.
void guard_navigations(WebKitWebPage* page);

}  // namespace zvk::shell::gtk
