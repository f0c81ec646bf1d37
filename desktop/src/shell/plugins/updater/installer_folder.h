#pragma once

// The private folder an update's installer is written to before it starts: "zvk-quorvel-update-" and
// six letters or digits (mkdtemp's) in the temporary folder, mode 0700, holding the one file
// "zvk-quorvel-installer". While an install uses the folder it holds an exclusive flock on it, and
// the installer it starts inherits that lock (as its descriptor 3) for its life: a folder whose lock
// nobody holds was left by an install that was killed before its installer started, or by an
// installer that has ended, and the next start of the client removes it.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "support/fd.h"
#include "support/result.h"

namespace zvk::shell {

inline constexpr std::string_view kInstallerFolderPrefix = "zvk-quorvel-update-";
inline constexpr std::string_view kInstallerName = "zvk-quorvel-installer";

struct PrivateInstaller {
  std::filesystem::path path;  // the installer
  Fd folder;                   // its folder, opened and locked
};

// The temporary folder: TMPDIR's, else /tmp.
std::filesystem::path installer_temp_folder();

// A fresh folder only this user can enter (0700) in the temporary folder, locked, holding `bytes` as a
// new executable file of a fixed name (created exclusively, 0700). On failure nothing is left behind.
Result<PrivateInstaller> write_private_installer(std::string_view bytes);

// Removes the installer written above and its folder.
void remove_private_installer(const PrivateInstaller& installer);

// Removes the folders in `temp_folder` that no install or installer holds: only those of exactly the
// name above, owned by this user with mode 0700 and holding nothing but the installer file (if even
// that); any other file or folder is left alone. Gives the number removed.
std::size_t remove_abandoned_installer_folders(const std::filesystem::path& temp_folder);

}  // namespace zvk::shell
