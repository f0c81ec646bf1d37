#pragma once

// What the page-load handler asks of the engine host: a manifest check now rather than at the checker's
// next turn. The set-up registers the engine host under this type in the managed-state registry right
// after the host itself; until one is registered, a finished load asks nothing.

#include <string_view>

namespace zvk {

class EngineManifestCheck {
 public:
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::EngineManifestCheck";
  virtual ~EngineManifestCheck() = default;
  // Returns at once and never fails.
  virtual void request_engine_manifest_check() = 0;
};

}  // namespace zvk
