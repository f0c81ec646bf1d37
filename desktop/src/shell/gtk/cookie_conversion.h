#pragma once

// The shell's Cookie to and from libsoup's SoupCookie (what WebKit's cookie manager takes and gives).

#include <libsoup/soup.h>

#include <memory>

#include "shell/gtk/gobject_ptr.h"
#include "shell/window.h"

namespace zvk::shell::gtk {

using SoupCookiePtr = std::unique_ptr<SoupCookie, FreeWith<soup_cookie_free>>;

SoupCookiePtr to_soup_cookie(const Cookie& cookie);
Cookie from_soup_cookie(SoupCookie* cookie);

}  // namespace zvk::shell::gtk
