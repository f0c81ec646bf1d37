#pragma once

// WebKit user scripts are boxed, reference-counted values (not GObjects): their own owner type.

#include <webkit2/webkit2.h>

#include <memory>

namespace zvk::shell::gtk {

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const {
    if (script) webkit_user_script_unref(script);
  }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// Adds `source` to the manager, run at document start in the top frame only, in the page's own world.
inline void add_top_frame_script(WebKitUserContentManager* content, const char* source) {
  UserScriptPtr script(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace zvk::shell::gtk
