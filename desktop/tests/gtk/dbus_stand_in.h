#pragma once

// One D-Bus stand-in of the desktop services (fixtures/dbus_stand_ins.py, the one the end-to-end tests
// use too) as a child process of the test: its events are read while the main loop turns, commands are
// written to it, and it is stopped and reaped when the object goes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace zvk::gtk_test {

class DbusStandIn {
 public:
  // mode: "tray-host" or "notification-server"; returns once the stand-in owns its name (or failed).
  explicit DbusStandIn(std::string mode, std::vector<std::string> options = {});
  ~DbusStandIn();
  DbusStandIn(const DbusStandIn&) = delete;
  DbusStandIn& operator=(const DbusStandIn&) = delete;

  // Owns its name; otherwise `failure()` says why not.
  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }

  // The first event not yet taken that satisfies `want`, waiting for it while the main loop turns
  // (taken events are not offered again). None when none came within `timeout`.
  std::optional<nlohmann::json> next(const std::function<bool(const nlohmann::json&)>& want,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every event seen so far, taken or not.
  std::vector<nlohmann::json> events();
  void send(const nlohmann::json& command);

 private:
  void read_available();

  std::optional<Child> child_;
  std::string mode_;
  std::string pending_;
  std::vector<nlohmann::json> events_;
  std::vector<bool> taken_;
  bool ready_ = false;
  std::string failure_;
};

}  // namespace zvk::gtk_test
