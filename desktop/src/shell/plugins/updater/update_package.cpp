/*
 * Sorts a downloaded update by its leading bytes and pulls the one installer file out of a ZIP
 * archive held in memory, which libzip reads straight from the caller's buffer.
 */
#include "shell/plugins/updater/update_package.h"

#include <zip.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace zvk::shell {
namespace {

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The first signature that matches decides; input shorter than every prefix, including empty
// input, matches none and is Unknown.
PackageKind package_kind(std::string_view bytes) {
  if (starts_with(bytes, std::string_view("PK\x03\x04", 4))) return PackageKind::Zip;
  if (starts_with(bytes, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return PackageKind::Msi;
  if (starts_with(bytes, "MZ")) return PackageKind::WindowsExecutable;
  if (starts_with(bytes, std::string_view("\x7F"
                                          "ELF",
                                          4)))
    return PackageKind::Elf;
  if (starts_with(bytes, "#!")) return PackageKind::Script;
  return PackageKind::Unknown;
}

Result<std::string> extract_zip_installer(std::string_view archive, std::size_t max_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 tells libzip not to free the buffer, which still belongs to `archive`.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return Error("the update archive could not be read");
  }
  std::unique_ptr<zip_t, ZipClose> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  // A failed open leaves the source with the caller, so it is freed here; after a successful open,
  // discarding `zip` frees it.
  if (!zip) {
    zip_source_free(source);
    return Error("the update archive could not be read");
  }
  // Names ending in '/' are folders and are skipped: "bin/" and "bin/setup" leave index 1 as the
  // installer.
  std::optional<zip_uint64_t> installer;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) return Error("the update archive could not be read");
    const std::size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/') continue;
    if (installer) return Error("the update archive holds more than one file");
    installer = static_cast<zip_uint64_t>(i);
  }
  if (!installer) return Error("the update archive holds no installer");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip.get(), *installer, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return Error("the update archive could not be read");
  }
  // The size is checked before the buffer is allocated, so an oversized entry never takes its
  // memory.
  if (stat.size > max_bytes) return Error("the installer in the update archive is too large");
  // Declared after `zip`, so the file closes before the archive is discarded.
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip.get(), *installer, 0));
  if (!file) return Error("the update archive could not be read");
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
    // A zero-byte read before the buffer is full fails too, so an entry yielding less than its
    // stated size is an error, not zero padding.
    if (n <= 0) return Error("the update archive could not be read");
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace zvk::shell
