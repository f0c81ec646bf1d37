/*
 * Returns the key text set by the build; a build that defines no ZVK_UPDATE_PUBKEY fails to
 * compile.
 */
#include "context/update_key.h"

#ifndef ZVK_UPDATE_PUBKEY
#error "ZVK_UPDATE_PUBKEY is set by the build"
#endif

namespace zvk {

std::string_view update_public_key() {
  return ZVK_UPDATE_PUBKEY;
}

}  // namespace zvk
