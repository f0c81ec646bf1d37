#pragma once

// The shell's Cookie to and from libsoup's SoupCookie (what WebKit's cookie manager takes and gives).

#include <libsoup/soup.h>

#include "shell/window.h"

namespace zvk::shell::gtk {

// An owned SoupCookie (free with soup_cookie_free).
SoupCookie* to_soup_cookie(const Cookie& cookie);
Cookie from_soup_cookie(SoupCookie* cookie);

}  // namespace zvk::shell::gtk
