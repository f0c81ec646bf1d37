#pragma once

// The downloaded update package: its kind by its first bytes, the installer inside a ZIP archive, and
// the private place the installer is written to before it starts.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk::shell {

enum class PackageKind { Zip, Msi, WindowsExecutable, Elf, Script, Unknown };

PackageKind package_kind(std::string_view bytes);

// The one file entry of the archive (folders are passed over); its name inside the archive is not used.
// An archive with no file or with more than one, or an entry larger than `max_bytes`, is an error.
Result<std::string> extract_zip_installer(std::string_view archive, std::size_t max_bytes);

// A fresh folder only this user can enter (0700) under the temporary folder, holding `bytes` as a new
// executable file of a fixed name (created exclusively, 0700). Gives the file's path; on failure nothing
// is left behind.
Result<std::filesystem::path> write_private_installer(std::string_view bytes);

// Removes the installer written above and its folder.
void remove_private_installer(const std::filesystem::path& installer);

}  // namespace zvk::shell
