/*
 * Replaces this process by execv with the executable, passing the arguments as a null-terminated
 * array of char pointers.
 */
#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>

#include "support/system_error.h"

namespace zvk::shell {

Status restart_executable(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  if (executable.empty()) return Error("Unable to restart: the current executable is unknown");
  std::vector<char*> argv;
  std::string program = executable.string();
  std::vector<std::string> copy = args;
  // With no arguments, argument 0 becomes the program path, so argv is never empty.
  if (copy.empty()) copy.push_back(program);
  for (auto& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, with errno holding the reason.
  return Error::caused("Unable to restart " + program, describe_errno(errno));
}

}  // namespace zvk::shell
