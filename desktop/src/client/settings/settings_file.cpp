/*
 * Reads and writes the desktop settings file. parse_desktop_settings accepts a JSON object or an
 * array of 3 or 4 elements. read_desktop_settings_file_reading turns absent, unreadable or
 * malformed content into defaults, with a flag that is true when reading failed or the content did
 * not parse. keep_unreadable_settings_file renames such a file aside. Writing creates the
 * directory, encodes pretty JSON with all four members and replaces the file.
 */
#include "client/settings/settings_file.h"

#include <nlohmann/json.hpp>

#include "client/routes/routes.h"
#include "support/files.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace zvk {

std::string default_last_route() {
  return std::string(kDefaultRoute);
}

std::optional<DesktopSettings> parse_desktop_settings(std::string_view text) {
  auto parsed = read_json(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& value = *parsed;
  DesktopSettings settings;
  if (value.is_object()) {
    // All three switches are required and must be booleans; a missing or mistyped one rejects the
    // whole file rather than defaulting.
    const char* switches[] = {"startWithWindows", "startMinimized", "closeToTray"};
    bool* fields[] = {&settings.startWithWindows, &settings.startMinimized, &settings.closeToTray};
    for (int i = 0; i < 3; ++i) {
      auto it = value.find(switches[i]);
      if (it == value.end() || !it->is_boolean()) return std::nullopt;
      *fields[i] = it->get<bool>();
    }
    auto route = value.find("lastRoute");
    // Only lastRoute may be absent, and it then becomes "/trade"; other members are ignored.
    if (route == value.end()) {
      settings.lastRoute = default_last_route();
    } else if (route->is_string()) {
      settings.lastRoute = route->get<std::string>();
    } else {
      return std::nullopt;
    }
    return settings;
  }
  if (value.is_array()) {
    // Example: [true,false,true] gets "/trade", [true,false,true,"/x"] keeps "/x", and five
    // elements reject the file.
    if (value.size() < 3 || value.size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!value[i].is_boolean()) return std::nullopt;
    }
    settings.startWithWindows = value[0].get<bool>();
    settings.startMinimized = value[1].get<bool>();
    settings.closeToTray = value[2].get<bool>();
    if (value.size() == 4) {
      if (!value[3].is_string()) return std::nullopt;
      settings.lastRoute = value[3].get<std::string>();
    } else {
      settings.lastRoute = default_last_route();
    }
    return settings;
  }
  // Scalars and null are not settings.
  return std::nullopt;
}

Result<std::string> encode_desktop_settings_file(const DesktopSettings& settings) {
  auto text = RecordWriter()
                  .field("startWithWindows", settings.startWithWindows)
                  .field("startMinimized", settings.startMinimized)
                  .field("closeToTray", settings.closeToTray)
                  .field("lastRoute", settings.lastRoute)
                  .pretty();
  // The writer's error is wrapped with a sentence naming the settings.
  if (!text) return Error::caused("Unable to serialize desktop settings", text.error());
  return text;
}

SettingsFileReading read_desktop_settings_file_reading(const std::filesystem::path& path) {
  auto content = read_file_if_exists(path, kMaxDesktopSettingsFileBytes);
  // A read error is treated like unparsable content: defaults, flag true.
  if (!content) return {DesktopSettings{}, true};
  // An absent file gives defaults with the flag false, since there is nothing to keep.
  if (!content->has_value()) return {DesktopSettings{}, false};
  std::optional<DesktopSettings> parsed = parse_desktop_settings(**content);
  if (!parsed) return {DesktopSettings{}, true};
  // An older client remembered sign-in pages too, some in a form that only loading turns into one
  // ("/x/../auth", "/%61uth"); such a route would replay the sign-in's secrets.
  if (is_loaded_auth_route(parsed->lastRoute)) parsed->lastRoute = default_last_route();
  // The remembered route is otherwise left as stored; desktop_info normalises it again before use.
  return {std::move(*parsed), false};
}

DesktopSettings read_desktop_settings_file(const std::filesystem::path& path) {
  // Drops the flag and keeps only the settings.
  return read_desktop_settings_file_reading(path).settings;
}

Result<std::optional<std::filesystem::path>> keep_unreadable_settings_file(
    const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // An absent path, a directory or a status error leaves nothing to keep, which is a success with
  // no path; symlink_status means a link itself is renamed, not its target.
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
    return std::optional<std::filesystem::path>();
  std::filesystem::path kept = path;
  // The suffix is appended to the whole file name, extension included.
  kept += kUnreadableSettingsSuffix;
  // A failed rename is returned as the failure and leaves the file where it was.
  ZVK_TRY(rename_file(path, kept));
  return std::optional<std::filesystem::path>(std::move(kept));
}

Status write_desktop_settings_file(const std::filesystem::path& path, const DesktopSettings& settings) {
  if (auto made = create_dirs(path.parent_path()); !made) {
    return Error::caused("Unable to create desktop settings directory", made.error());
  }
  // The text is encoded before the file is touched, so an encoding failure leaves the existing
  // file in place.
  ZVK_TRY_ASSIGN(std::string text, encode_desktop_settings_file(settings));
  if (auto written = replace_file_atomically(path, text); !written) {
    return Error::caused("Unable to write desktop settings", written.error());
  }
  return ok_status();
}

}  // namespace zvk
