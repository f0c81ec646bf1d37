/*
 * Returns the key the build defines; the build fails without it.
 */
#include "engine/bundle/engine_trust_key.h"

#ifndef ZVK_ENGINE_TRUST_KEY
#error "ZVK_ENGINE_TRUST_KEY is set by the build"
#endif

namespace zvk {

std::string_view engine_trust_key() {
  return ZVK_ENGINE_TRUST_KEY;
}

}  // namespace zvk
