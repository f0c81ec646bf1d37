// The libzip functions the updater uses, loaded when an update package is first unpacked rather than
// when the process starts: libzip brings libcrypto and libbz2, which every exec of the client (and of
// its crash supervisor, the same executable) mapped and relocated for an update that seldom comes, at a
// cost of about 1.6 MiB of resident memory. Each function has libzip's own name and signature, so the
// updater calls them as it would call libzip. The library stays loaded for the rest of the process.
//
// When the library cannot be loaded, no source or archive is made (the update archive cannot be read)
// and the other functions do nothing.

#include <zip.h>

#include "support/loaded_library.h"

namespace {

constexpr const char* kZipLibrary = "libzip.so.4";

struct ZipLibrary {
  bool usable = false;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
};

ZipLibrary load() {
  ZipLibrary lib;
  const zvk::LoadedLibrary library(kZipLibrary);
  const bool all =
      library.find("zip_error_init", lib.error_init) && library.find("zip_error_fini", lib.error_fini) &&
      library.find("zip_source_buffer_create", lib.source_buffer_create) &&
      library.find("zip_source_free", lib.source_free) &&
      library.find("zip_open_from_source", lib.open_from_source) &&
      library.find("zip_discard", lib.discard) && library.find("zip_get_num_entries", lib.get_num_entries) &&
      library.find("zip_get_name", lib.get_name) && library.find("zip_stat_init", lib.stat_init) &&
      library.find("zip_stat_index", lib.stat_index) && library.find("zip_fopen_index", lib.fopen_index) &&
      library.find("zip_fread", lib.fread) && library.find("zip_fclose", lib.fclose);
  if (!all) return ZipLibrary{};  // an unusable library: as if there were none (it stays mapped)
  lib.usable = true;
  return lib;
}

// Loaded once, by whichever thread asks first.
const ZipLibrary& zip_library() {
  static const ZipLibrary lib = load();
  return lib;
}

}  // namespace

extern "C" {

void zip_error_init(zip_error_t* error) {
  const auto& lib = zip_library();
  if (lib.usable) lib.error_init(error);
}

void zip_error_fini(zip_error_t* error) {
  const auto& lib = zip_library();
  if (lib.usable) lib.error_fini(error);
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int freep, zip_error_t* error) {
  const auto& lib = zip_library();
  return lib.usable ? lib.source_buffer_create(data, length, freep, error) : nullptr;
}

void zip_source_free(zip_source_t* source) {
  const auto& lib = zip_library();
  if (lib.usable) lib.source_free(source);
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  const auto& lib = zip_library();
  return lib.usable ? lib.open_from_source(source, flags, error) : nullptr;
}

void zip_discard(zip_t* archive) {
  const auto& lib = zip_library();
  if (lib.usable) lib.discard(archive);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  const auto& lib = zip_library();
  return lib.usable ? lib.get_num_entries(archive, flags) : -1;
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  const auto& lib = zip_library();
  return lib.usable ? lib.get_name(archive, index, flags) : nullptr;
}

void zip_stat_init(zip_stat_t* stat) {
  const auto& lib = zip_library();
  if (lib.usable) lib.stat_init(stat);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  const auto& lib = zip_library();
  return lib.usable ? lib.stat_index(archive, index, flags, stat) : -1;
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  const auto& lib = zip_library();
  return lib.usable ? lib.fopen_index(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  const auto& lib = zip_library();
  return lib.usable ? lib.fread(file, buffer, length) : -1;
}

int zip_fclose(zip_file_t* file) {
  const auto& lib = zip_library();
  return lib.usable ? lib.fclose(file) : 0;
}

}  // extern "C"
