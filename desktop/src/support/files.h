#pragma once

// Files and the application folders. Every file the client writes whole goes through
// replace_file_atomically, so a reader sees the old content or the new one, never a torn mix.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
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

// The user's download folder: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (by default
// ~/.config/user-dirs.dirs; a value is "$HOME/..." or an absolute path, in double quotes), else, and when
// it names the home folder itself (the file's way of saying "none"), ~/Downloads. The folder is created
// when missing (mode 0755, less the umask).
Result<std::filesystem::path> user_download_dir();
// The XDG_DOWNLOAD_DIR value of a user-dirs.dirs text, with $HOME expanded; none when it sets none.
std::optional<std::filesystem::path> download_dir_of_user_dirs(std::string_view text,
                                                               const std::filesystem::path& home);

inline constexpr std::size_t kNoReadBound = std::numeric_limits<std::size_t>::max();

// The whole content of a regular file of at most `max_bytes`. A missing file is an error, like any
// other failure. Nothing planted at the path can hold the caller: the file is opened without waiting
// (a FIFO without a writer, a device), and what is not a regular file is refused ("Unable to read
// <path>: it is not a regular file"), as is a longer file ("...: the file is larger than N bytes").
// Such a refusal is also printed on standard error, once per path and process.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kNoReadBound);
// The whole content, or none when the file does not exist (ENOENT). Other failures are errors.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       std::size_t max_bytes = kNoReadBound);

// Replaces the file's content as one step: the bytes go to a new temporary file in the same folder,
// which is flushed to disk and renamed over the target; then the folder is flushed so the rename lasts.
// The temporary file is removed on any failure. Writers of one path, in this process, take turns.
// The temporary file's name carries the writer: "." and the file's name, then the unique part
// "zvk-tmp-<pid>-<process start>-<16 hex digits>", then ".tmp"; see remove_abandoned_temporaries.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view contents);
// The same, with the temporary file named `temp_prefix`, the unique part and `temp_suffix`: for a folder
// whose own clean-up must recognise a temporary file that a killed writer left behind.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view contents,
                               std::string_view temp_prefix, std::string_view temp_suffix);

// The temporary files a folder's own atomic writes make: `prefix`, the name of one of the folder's own
// files, ".", the unique part, `suffix` (replace_file_atomically's default is "." and ".tmp"). Earlier
// clients wrote `prefix`, the file's name, "." and 16 hex digits, `suffix` instead.
struct OwnTemporaries {
  std::string prefix = ".";
  std::string suffix = ".tmp";
  // Whether a name is one of the files the client writes in the folder.
  std::function<bool(std::string_view file_name)> is_own_file;
};

// Removes the temporary files of replace_file_atomically in `folder` whose writer has ended (a writer
// killed between its create and its rename leaves one behind). Only a name that is exactly what `own`
// describes is a temporary file; any other file of the folder is left alone. A process that still runs
// keeps its files: the name's pid and process start time are compared with the living process of that
// pid. The files of earlier clients name no writer and go once they are ten minutes old. Only regular
// files directly in the folder are removed; a missing folder is no error. Gives the number removed.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder, const OwnTemporaries& own);
// Whether `name` is such a temporary file's name, and its writer no longer runs.
bool is_abandoned_temporary_name(std::string_view name, const OwnTemporaries& own);

// Appends to the file, creating it when missing. Takes its turn with the other writers of the path.
// The path is never followed through a symbolic link, and only a regular file of that one name is
// written: a link (symbolic or hard) or a special file planted there fails the append ("Unable to append
// to <path>: ..."), and is printed on standard error once per path and process.
Status append_file(const std::filesystem::path& path, std::string_view contents);

// Removes the file; a file that does not exist is not an error.
Status remove_file(const std::filesystem::path& path);

// Gives the file at `from` the name `to` in one step unless something has that name already: then
// nothing changes and the answer is false. Other failures: "Unable to move <from>: " and the cause.
Result<bool> move_file_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the entry at `from` (a file, or a link itself) the name `to` in the same folder or file system,
// in one step, replacing a file of that name ("Unable to rename <from>: " and the cause). A folder is
// not moved ("...: it is a folder").
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder and its missing parents (each with the given mode, less the umask).
Status create_dirs(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace zvk
