#pragma once

// Making an engine bundle ready for a start: the web application's newest one, fetched and installed,
// or else the one installed before, as "bundle.json" in the engine folder names it.

#include <filesystem>
#include <string>

#include "engine/bundle/engine_bundle_install.h"
#include "engine/host/engine_host.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kNoEngineShipped =
    "The web app ships no desktop engine; its window hosts the bots.";

// Called with `bundle_lock` held. The error is the start failure sentence.
Result<ReadyBundle> make_engine_bundle_ready(EngineHost& host);

}  // namespace zvk
