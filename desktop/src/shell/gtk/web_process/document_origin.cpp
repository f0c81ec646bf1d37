#include "shell/gtk/web_process/document_origin.h"

#include <sys/random.h>

#include <cstdio>

#include "shell/gtk/gobject_ptr.h"

namespace zvk::shell::gtk {

std::string top_document_origin(WebKitWebPage* page) {
  // The DOM bindings are the one native reader of a document's own origin that WebKitGTK offers the
  // web process; its script-side replacement (self.origin) is a property the page may redefine.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitDOMDocument* document = webkit_web_page_get_dom_document(page);
  GCharPtr origin(document ? webkit_dom_document_get_origin(document) : nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!origin || !*origin.get()) return "null";
  return origin.get();
}

std::string web_process_nonce() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  char text[2 * sizeof bytes + 1];
  for (std::size_t i = 0; i < sizeof bytes; ++i)
    std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

}  // namespace zvk::shell::gtk
