/*
 * Writes, removes and reads back the XDG autostart desktop entry. autostart_entry_text quotes each
 * Exec argument with quote_exec_argument and then escapes every string value with
 * escape_string_value. enable_autostart writes that text to the path from autostart_entry_path,
 * and autostart_enabled reads it back as a key file.
 */
#include "shell/gtk/autostart_entry.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "shell/gtk/gobject_ptr.h"
#include "support/system_error.h"

namespace zvk::shell::gtk {
namespace {

// The desktop-entry Exec quoting: an argument with a reserved character is put in double quotes, with
// '"', '`', '$' and '\' escaped by a backslash; '%' is doubled (field codes). The whole value is then
// escaped once more as a desktop-entry string, which doubles every backslash.
std::string quote_exec_argument(const std::string& argument) {
  std::string percent;
  for (char c : argument) {
    percent += c;
    // "50%" becomes "50%%"; a '%' alone is not reserved, so it needs no quotes.
    if (c == '%') percent += '%';
  }
  bool needs_quotes =
      percent.empty() || percent.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") != std::string::npos;
  if (!needs_quotes) return percent;
  std::string quoted = "\"";
  for (char c : percent) {
    // a$b becomes "a\$b" here, and "a\\$b" in the file once escape_string_value doubles the
    // backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string escape_string_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string autostart_entry_path(const std::string& identifier) {
  GCharPtr path(
      g_build_filename(g_get_user_config_dir(), "autostart", (identifier + ".desktop").c_str(), nullptr));
  return path.get();
}

std::string autostart_entry_text(const AutostartEntry& entry) {
  std::string exec = quote_exec_argument(entry.executable);
  for (const auto& argument : entry.arguments)
    exec += " " + quote_exec_argument(argument);
  // An empty icon leaves out the Icon line altogether.
  std::string icon = entry.icon.empty() ? "" : "Icon=" + escape_string_value(entry.icon) + "\n";
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_string_value(entry.name) + "\n" +
         icon + "Exec=" + escape_string_value(exec) + "\nTryExec=" + escape_string_value(entry.executable) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Status enable_autostart(const AutostartEntry& entry) {
  std::string path = autostart_entry_path(entry.identifier);
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  // Creates any missing folders with owner-only mode 0700; on failure it returns nonzero and sets
  // errno.
  if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
    return Error::caused("Unable to create the autostart folder", describe_errno(errno));
  }
  std::string text = autostart_entry_text(entry);
  GError* raw = nullptr;
  // g_file_set_contents writes a temporary file and renames it over the path, so a reader never
  // sees half an entry.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &raw)) {
    GErrorPtr error(raw);
    return Error::caused("Unable to write the autostart entry", error_text(error.get()));
  }
  return ok_status();
}

Status disable_autostart(const std::string& identifier) {
  std::string path = autostart_entry_path(identifier);
  // ENOENT is a missing entry, which is already the wanted state.
  if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
    return Error::caused("Unable to remove the autostart entry", describe_errno(errno));
  }
  return ok_status();
}

Result<bool> autostart_enabled(const std::string& identifier) {
  std::string path = autostart_entry_path(identifier);
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return false;
  GKeyFilePtr file(g_key_file_new());
  GError* raw = nullptr;
  bool loaded = g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw);
  // Owned at once, so the error is freed on each return path.
  GErrorPtr error(raw);
  // A missing or unreadable Hidden key reads as false, so the entry counts as enabled.
  bool hidden = loaded && g_key_file_get_boolean(file.get(), "Desktop Entry", "Hidden", nullptr);
  if (!loaded) return Error::caused("Unable to read the autostart entry", error_text(error.get()));
  return !hidden;
}

}  // namespace zvk::shell::gtk
