#include "app/client_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/client_entry.h"
#include "support/console.h"

namespace zvk {
namespace {

[[noreturn]] void fail(const std::string& cause) {
  write_stderr("ZVK Quorvel: unable to load the client library: " + cause + "\n");
  std::_Exit(kFatalStartExitCode);
}

}  // namespace

void run_client_library(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) fail("the executable's folder is unknown: " + ec.message());
  const std::string library = (executable.parent_path() / ZVK_CLIENT_LIBRARY_FILE).string();
  // Local: nothing loaded later should bind to the client's own symbols; it exports only its entry.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    fail(error != nullptr ? std::string(error) : library);
  }
  auto entry = reinterpret_cast<ClientEntry>(::dlsym(handle, kClientEntryName));
  if (entry == nullptr) fail(library + " has no " + kClientEntryName);
  entry(argc, argv);
  std::_Exit(kFatalStartExitCode);  // the entry never returns
}

}  // namespace zvk
