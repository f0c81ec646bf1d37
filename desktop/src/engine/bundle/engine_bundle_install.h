#pragma once

// Installing the engine bundle that a manifest describes: the module under "bundles" (downloaded,
// checked against its length and digest, written through a ".partial" file and a rename), the manifest
// as "bundle.json", and every other file of "bundles" removed.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "engine/bundle/engine_manifest.h"
#include "engine/host/engine_host.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kBundleRecordName = "bundle.json";
inline constexpr std::string_view kBundlesFolderName = "bundles";
// A module is written under its own name with this extension, then renamed into place.
inline constexpr std::string_view kPartialExtension = ".partial";
inline constexpr std::string_view kEngineNoLongerServed = "The web app no longer serves this desktop engine.";
inline constexpr std::string_view kEngineDoesNotMatch =
    "The downloaded desktop engine does not match its manifest.";

// An unsigned manifest (a loopback web origin's) vouches for nothing, its length included: the module
// it names is never larger than this, whatever length the manifest gives.
inline constexpr std::uint64_t kUnsignedEngineMaxBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kUnsignedEngineTooLarge =
    "The web app's desktop engine is larger than the 64 MiB an unsigned desktop engine may have.";

// True when the file is `bytes` long and its SHA-256, in lowercase hexadecimal, is exactly `sha256`; a
// file that cannot be read does not match. A longer file is not read: a planted one may be as large as
// the disk lets a sparse file be.
bool bundle_file_matches(const std::filesystem::path& path, std::string_view sha256, std::uint64_t bytes);

// Removes the ".partial" files in `bundles` (regular files named as a module's, with that extension)
// that an install killed while it wrote left behind. Called with `bundle_lock` held, when no install
// can be writing one; nothing else of the folder is touched.
void remove_abandoned_partials(const std::filesystem::path& bundles);

// The installed module's path, or the error sentence. Called with `bundle_lock` held, with a manifest
// that passed the shape and signature checks. A module already in place costs no request; a failed
// download, check or write leaves "bundles" and "bundle.json" as they were, no ".partial" file included.
Result<std::filesystem::path> install_engine_bundle(EngineHost& host, const Manifest& manifest);

}  // namespace zvk
