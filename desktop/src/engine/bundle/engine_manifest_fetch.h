#pragma once

// Fetching the web application's engine manifest and checking it: shape, then signature.

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/bundle/engine_manifest.h"
#include "engine/host/engine_host.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kManifestNotRunnable =
    "The web app's desktop engine manifest is not one this app runs.";
inline constexpr std::string_view kManifestNotTrusted =
    "The web app's desktop engine is not signed by a key this app trusts.";

// A manifest is a few hundred bytes; neither a fetched one nor the installed record ("bundle.json") is
// read beyond this.
inline constexpr std::size_t kManifestMaxBytes = std::size_t{1} << 20;

// The key the host's signatures are checked with: the built-in trust key, unless a test gave its own.
std::string_view engine_host_trust_key(const EngineHost& host);

// Refuses the main thread, on which no request may wait.
Status check_not_on_main_thread(const EngineHost& host);

// The manifest that passed the shape and signature checks, none when the web application answered 404
// (it ships no engine), or the error sentence. Called with `bundle_lock` held; blocks for up to the
// fetch time limit.
Result<std::optional<Manifest>> fetch_engine_manifest(EngineHost& host);

}  // namespace zvk
