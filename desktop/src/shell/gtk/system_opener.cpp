/*
 * Hands a URL to GIO's default-handler launch and turns a failure into an Error carrying GIO's
 * text, with the GError owned so that it is freed.
 */
#include "shell/gtk/system_opener.h"

#include <gio/gio.h>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread_check.h"

namespace zvk::shell::gtk {

Status open_with_system(const std::string& url) {
  expect_main_thread();
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return Error(error_text(error.get()));
  }
  return ok_status();
}

}  // namespace zvk::shell::gtk
