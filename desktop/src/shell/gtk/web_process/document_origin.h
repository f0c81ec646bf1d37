#pragma once

// What the web process itself knows of a page's top document, read natively: nothing the page's own
// script can redefine.

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace zvk::shell::gtk {

// The security origin of the document the page's top frame shows, as WebKit serializes it: "null" for
// an opaque origin (a document sandboxed by its Content-Security-Policy or by its frame, a data: URL),
// and also when the page has no document.
std::string top_document_origin(WebKitWebPage* page);

// Eight random bytes in hex, from the system's random source: this web process's own nonce.
std::string web_process_nonce();

}  // namespace zvk::shell::gtk
