#pragma once

// Stand-ins for the client's side of the engine host: desktop services that answer as a test scripts
// them and record what they were asked, and a runtime without a main loop.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine_test_support.h"
#include "shell/main_thread.h"
#include "shell/runtime.h"
#include "shell/state_registry.h"

namespace zvk::testing {

// What the stub services answer and what they saw. Shared by every binding of one test.
struct StubServicesScript {
  std::mutex mutex;
  std::condition_variable changed;
  // Each call as "settings.get", "settings.set <patch>", "updates.check", "updates.install".
  std::vector<std::string> calls;
  int binds = 0;
  int released = 0;  // bound services that have gone away
  // The first `failing_binds` bindings fail as a missing DesktopState does.
  int failing_binds = 0;
  bool hold = false;    // while true, every call waits
  bool throws = false;  // every call throws, as a service that fails fatally
  Result<nlohmann::json> answer{nlohmann::json::object({{"answered", true}})};

  void release_hold() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, done);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class StubDesktopServices final : public EngineDesktopServices {
 public:
  explicit StubDesktopServices(std::shared_ptr<StubServicesScript> script) : script_(std::move(script)) {}
  ~StubDesktopServices() override {
    std::lock_guard lock(script_->mutex);
    ++script_->released;
    script_->changed.notify_all();
  }

  Result<nlohmann::json> settings_get() override { return call("settings.get"); }
  Result<nlohmann::json> settings_set(const nlohmann::json& patch) override {
    return call("settings.set " + patch.dump());
  }
  Result<nlohmann::json> updates_check() override { return call("updates.check"); }
  Result<nlohmann::json> updates_install() override { return call("updates.install"); }

 private:
  Result<nlohmann::json> call(std::string what) {
    std::unique_lock lock(script_->mutex);
    script_->calls.push_back(std::move(what));
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold; });
    if (script_->throws) throw std::runtime_error("the service failed");
    return script_->answer;
  }
  std::shared_ptr<StubServicesScript> script_;
};

// Binds stub services to the script, failing the first `failing_binds` times.
inline Result<std::unique_ptr<EngineDesktopServices>> bind_stub_services(
    const std::shared_ptr<StubServicesScript>& script) {
  std::lock_guard lock(script->mutex);
  ++script->binds;
  script->changed.notify_all();
  if (script->binds <= script->failing_binds)
    return Error(shell::unmanaged_state_text(kDesktopStateTypeName));
  return std::unique_ptr<EngineDesktopServices>(std::make_unique<StubDesktopServices>(script));
}

// A main thread that never runs: the engine's work never needs one.
class NoMainThread final : public shell::MainThread {
 public:
  void post(std::function<void()>) override {}
  bool is_main_thread() const override { return false; }
};

// A runtime of its own for a test, with `async_threads` workers.
class TestRuntime {
 public:
  explicit TestRuntime(std::size_t async_threads = 2, std::size_t blocking_threads = 4)
      : runtime_(main_, shell::Runtime::Options{async_threads, blocking_threads, nullptr}) {}
  shell::Runtime& operator*() { return runtime_; }
  shell::Runtime* operator->() { return &runtime_; }

 private:
  NoMainThread main_;
  shell::Runtime runtime_;
};

}  // namespace zvk::testing
