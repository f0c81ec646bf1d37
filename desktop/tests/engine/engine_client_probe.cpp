// A client stand-in for the engine host's tests: it starts an engine host on the given folders and then
// waits to be killed (at most a minute). Arguments: the local data folder, the executable's path, the
// web origin (a loopback port of the test's own).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine_host_assembly.h"
#include "engine/host/engine_host.h"

namespace {

class ProbeShell final : public zvk::EngineShell {
 public:
  ProbeShell(std::filesystem::path local, std::filesystem::path exe)
      : local_(std::move(local)), exe_(std::move(exe)) {}
  zvk::Result<std::filesystem::path> local_data_dir() const override { return local_; }
  zvk::Result<std::filesystem::path> current_exe() const override { return exe_; }
  std::shared_ptr<zvk::EngineHost> registered_engine_host() const override { return nullptr; }
  zvk::Result<std::vector<zvk::shell::Cookie>> main_window_cookies(const std::string&,
                                                                   std::chrono::milliseconds) const override {
    return std::vector<zvk::shell::Cookie>{};
  }
  bool on_main_thread() const override { return false; }
  zvk::Result<std::unique_ptr<zvk::EngineDesktopServices>> desktop_services() const override {
    return zvk::Error("the probe serves no requests of the engine");
  }

 private:
  std::filesystem::path local_, exe_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string web = argv[3];
  auto host = zvk::create_engine_host(std::make_shared<ProbeShell>(argv[1], argv[2]), web, web + "/api");
  if (!host) return 3;
  zvk::start_engine_host(*host);
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
