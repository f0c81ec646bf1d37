#include "engine/host/engine_spawn.h"

#include <fcntl.h>

#include <cerrno>

#include "support/system_error.h"

namespace zvk {
namespace {

constexpr std::string_view kUnableToStart = "Unable to start the desktop engine";

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

// spawn's sentence is "Unable to start <program>: <cause>"; the engine's names the engine instead.
std::string spawn_cause(const std::string& program, const std::string& sentence) {
  const std::string prefix = "Unable to start " + program + ": ";
  if (sentence.starts_with(prefix)) return sentence.substr(prefix.size());
  return sentence;
}

}  // namespace

Result<Child> spawn_engine_process(const EngineSpawn& spawn) {
  SpawnOptions options;
  options.argv = {absolute_path(spawn.runtime).string(), absolute_path(spawn.bundle).string()};
  const auto state_dir = absolute_path(spawn.state_dir);
  options.working_dir = state_dir;
  options.env = {{std::string(kStateDirVariable), state_dir.string()},
                 {std::string(kApiUrlVariableForEngine), spawn.api_url}};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Pipe;
  options.new_session = true;
  options.kill_with_parent = true;

  auto child = zvk::spawn(options);
  if (!child) return Error::caused(kUnableToStart, spawn_cause(options.argv[0], child.error().sentence()));
  const int input = child->stdin_pipe().get();
  const int flags = ::fcntl(input, F_GETFL);
  if (flags < 0 || ::fcntl(input, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int err = errno;
    (void)child->kill();
    (void)child->wait();
    return Error::caused(kUnableToStart, describe_errno(err));
  }
  return child;
}

}  // namespace zvk
