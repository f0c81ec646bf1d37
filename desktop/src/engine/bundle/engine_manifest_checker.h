#pragma once

// The manifest checker: the host's thread that, while an engine runs, looks for a new engine module at
// most one check interval apart and whenever it is asked, installs it, and asks the supervisor for a
// restart when the running engine no longer matches the web application's manifest or the web
// application ships no engine any more.

#include <memory>
#include <string_view>

#include "engine/host/engine_host.h"

namespace zvk {

inline constexpr std::string_view kManifestCheckFailedLine =
    "ZVK Quorvel could not check the web app's desktop engine: ";

// Asks for a check now. Returns at once and never fails; does nothing when the flag's lock is poisoned.
void request_engine_manifest_check(EngineHost& host);

// The body of the manifest checker thread; returns only when the `manifest_check` lock is poisoned or
// the flag closed with its host.
void watch_engine_manifest(std::shared_ptr<EngineHost> host);

// One pass of the checker: while an engine runs, fetch the manifest, install a bundle the engine does
// not run, and ask the supervisor for a restart when the engine runs another file or none is shipped.
// Failures are printed.
void check_engine_manifest(EngineHost& host);

}  // namespace zvk
