#pragma once

// Files and the application folders. Every file the client writes whole goes through
// replace_file_atomically, so a reader sees the old content or the new one, never a torn mix.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk {

// The roaming application folder: $XDG_CONFIG_HOME/<identifier>, by default ~/.config/<identifier>.
// The local application folder: $XDG_DATA_HOME/<identifier>, by default ~/.local/share/<identifier>.
// A variable that is unset, empty or not an absolute path is ignored, as the XDG base-directory rules
// say. The home folder is $HOME, else the user database's entry. Missing folders are created with mode
// 0700. The identifier must be one non-empty path segment.
Result<std::filesystem::path> roaming_app_dir(std::string_view identifier);
Result<std::filesystem::path> local_app_dir(std::string_view identifier);

// The whole content. A missing file is an error, like any other failure.
Result<std::string> read_file(const std::filesystem::path& path);
// The whole content, or none when the file does not exist (ENOENT). Other failures are errors.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Replaces the file's content as one step: the bytes go to a new temporary file in the same folder,
// which is flushed to disk and renamed over the target; then the folder is flushed so the rename lasts.
// The temporary file is removed on any failure. Writers of one path, in this process, take turns.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view contents);
// The same, with the temporary file named `temp_prefix`, a unique part and `temp_suffix`: for a folder
// whose own clean-up must recognise a temporary file that a killed writer left behind.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view contents,
                               std::string_view temp_prefix, std::string_view temp_suffix);

// Appends to the file, creating it when missing. Takes its turn with the other writers of the path.
Status append_file(const std::filesystem::path& path, std::string_view contents);

// Removes the file; a file that does not exist is not an error.
Status remove_file(const std::filesystem::path& path);

// Creates the folder and its missing parents (each with the given mode, less the umask).
Status create_dirs(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace zvk
