#pragma once

// The downloaded update package: its kind by its first bytes, and the installer inside a ZIP archive.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk::shell {

enum class PackageKind { Zip, Msi, WindowsExecutable, Elf, Script, Unknown };

PackageKind package_kind(std::string_view bytes);

// The one file entry of the archive (folders are passed over); its name inside the archive is not used.
// An archive with no file or with more than one, or an entry larger than `max_bytes`, is an error.
Result<std::string> extract_zip_installer(std::string_view archive, std::size_t max_bytes);

}  // namespace zvk::shell
