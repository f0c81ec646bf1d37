/*
 * Builds the status answer shared by the page and the engine: the fixed answer for a running
 * install, an ordered four-field record and that record's compact JSON.
 */
#include "updates/updates.h"

#include "support/json_writer.h"
#include "support/text.h"

namespace zvk {

DesktopUpdateStatus install_running_status() {
  // Available, checked and installing are all true.
  return DesktopUpdateStatus{true, true, true, std::string(kUpdateAvailableText)};
}

nlohmann::ordered_json update_status_record(const DesktopUpdateStatus& status) {
  return RecordWriter()
      .field("available", status.available)
      .field("checked", status.checked)
      .field("installing", status.installing)
      .field("message", utf8_repair(status.message))
      .value();
}

std::string encode_update_status(const DesktopUpdateStatus& status) {
  // Cannot fail: the record holds booleans and valid UTF-8 only.
  return write_json_compact(update_status_record(status)).value_or("{}");
}

}  // namespace zvk
