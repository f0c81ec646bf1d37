#include "updates/updates.h"

namespace zvk {

DesktopUpdateStatus install_running_status() {
  return DesktopUpdateStatus{true, true, true, std::string(kUpdateAvailableText)};
}

std::string encode_update_status(const DesktopUpdateStatus& status) {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string text = "{\"available\":";
  text += flag(status.available);
  text += ",\"checked\":";
  text += flag(status.checked);
  text += ",\"installing\":";
  text += flag(status.installing);
  text += ",\"message\":";
  text += nlohmann::json(status.message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += "}";
  return text;
}

}  // namespace zvk
