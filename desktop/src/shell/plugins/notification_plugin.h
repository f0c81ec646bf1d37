#pragma once

#include <functional>
#include <string_view>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/plugin.h"

namespace zvk::shell {

// Desktop notifications, shown through the notification server.
class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  Status initialize(App& app, const nlohmann::json& config) override;
  // Any thread. `done` runs once, on the main thread, with the backend's answer.
  void show(Notification notification, std::function<void(Status)> done);

 private:
  App app_;
};

}  // namespace zvk::shell
