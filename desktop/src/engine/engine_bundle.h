#pragma once

// Making an engine bundle ready for a start: the bundle installed before, as "bundle.json" in the
// engine folder names it, checked against its digest.

#include <filesystem>
#include <string>

#include "engine/engine_host.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kBundleRecordName = "bundle.json";
inline constexpr std::string_view kBundlesFolderName = "bundles";

struct ReadyBundle {
  std::filesystem::path path;  // the module to run
  std::string file;            // its file name, as the manifest gives it
};

// Called with `bundle_lock` held. The error is the start failure sentence.
Result<ReadyBundle> make_engine_bundle_ready(EngineHost& host);

}  // namespace zvk
