#include "shell/gtk/web_process_sandbox.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread_check.h"
#include "support/console.h"

namespace zvk::shell::gtk {
namespace {

int end_at_once(void*) {
  return 0;
}

// Whether this process may make a user namespace, as bubblewrap will: a child made in a new one that
// ends at once. The child shares this process's memory, and runs on a stack of this thread's, which
// waits (suspended) until the child has ended: no copy of the whole UI process, as a fork would make
// of every mapping.
bool user_namespaces_work() {
  alignas(16) char stack[16 * 1024];
  const pid_t child =
      ::clone(end_at_once, stack + sizeof stack, CLONE_NEWUSER | CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
  if (child < 0) return false;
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
    write_stderr_line("ZVK Quorvel: web pages run without the web-process sandbox: " + *obstacle);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Read-only is enough: connecting to a socket is not writing to its file system.
  webkit_web_context_add_path_to_sandbox(context, channel_folder.c_str(), TRUE);
}

}  // namespace zvk::shell::gtk
