#pragma once

// The settings file "desktop-settings.json": its exact reading rules and its exact bytes. Reading never
// fails (any problem gives the defaults); writing replaces the whole file in one step, one writer at a
// time, so a crash or two saves at once can never leave a torn or mixed file behind.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/state/desktop_settings.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kDesktopSettingsFileName = "desktop-settings.json";

// Four settings and a route of at most 240 characters (each escaped at most six times over) fit well
// within this; a longer file is no settings file.
inline constexpr std::size_t kMaxDesktopSettingsFileBytes = 64 * 1024;

// "/trade": the route remembered when the file names none.
std::string default_last_route();

// The settings the text holds, or none when it breaks any rule: exactly one JSON value (blanks, tabs,
// CR and LF around it; no byte-order mark; no member named twice), an object with the three switches as
// booleans and an optional lastRoute string, or an array of three booleans and an optional route.
std::optional<DesktopSettings> parse_desktop_settings(std::string_view text);

// The file's content: the pretty two-space form, members in declared order, no line feed at the end.
// Fails with "Unable to serialize desktop settings: " and the cause.
Result<std::string> encode_desktop_settings_file(const DesktopSettings& settings);

// Where a settings file that could not be read is kept when the first save replaces it.
inline constexpr std::string_view kUnreadableSettingsSuffix = ".unreadable";

struct SettingsFileReading {
  DesktopSettings settings;
  // Something stands at the path and gave no settings (unreadable, invalid, of the wrong shape, too
  // large): it is the user's, and the first save keeps it aside (keep_unreadable_settings_file).
  bool unread = false;
};

// The settings of the file at `path`, or the defaults when it is missing, unreadable (a FIFO or device
// planted there too) or invalid. A remembered sign-in route (is_loaded_auth_route) is replaced by the
// default.
SettingsFileReading read_desktop_settings_file_reading(const std::filesystem::path& path);
DesktopSettings read_desktop_settings_file(const std::filesystem::path& path);

// Moves what stands at `path` to the same name followed by kUnreadableSettingsSuffix, replacing an
// older file of that name, and gives the new path; none when nothing is there or a folder is (which no
// save replaces either).
Result<std::optional<std::filesystem::path>> keep_unreadable_settings_file(const std::filesystem::path& path);

// Creates the folder ("Unable to create desktop settings directory: "), encodes the settings and
// replaces the file atomically ("Unable to write desktop settings: "). The caller orders its saves (see
// settings_store.h); this writes exactly the settings given.
Status write_desktop_settings_file(const std::filesystem::path& path, const DesktopSettings& settings);

}  // namespace zvk
