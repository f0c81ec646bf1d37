#include "shell/gtk/web_process_sandbox.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <cstdio>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread_check.h"

namespace zvk::shell::gtk {
namespace {

// Whether this process may make a user namespace, as bubblewrap will: tried in a child that does
// nothing else and ends at once.
bool user_namespaces_work() {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<std::string> web_process_sandbox_obstacle() {
  for (const char* program : {"bwrap", "xdg-dbus-proxy"}) {
    GCharPtr found(g_find_program_in_path(program));
    if (!found) return std::string(program) + " is not installed";
  }
  if (!user_namespaces_work()) return std::string("user namespaces are not available");
  return std::nullopt;
}

void enable_web_process_sandbox(WebKitWebContext* context, const std::string& channel_folder) {
  expect_main_thread();
  if (auto obstacle = web_process_sandbox_obstacle()) {
    std::fprintf(stderr, "ZVK Quorvel: web pages run without the web-process sandbox: %s\n",
                 obstacle->c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Read-only is enough: connecting to a socket is not writing to its file system.
  webkit_web_context_add_path_to_sandbox(context, channel_folder.c_str(), TRUE);
}

}  // namespace zvk::shell::gtk
