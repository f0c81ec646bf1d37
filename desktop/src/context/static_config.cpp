/*
 * Joins the built-in web origin and the update path, with its placeholders left unfilled.
 */
#include "context/static_config.h"

namespace zvk {

std::string builtin_update_endpoint() {
  std::string endpoint(kBuiltinWebOrigin);
  endpoint.append(kUpdateEndpointPath);
  return endpoint;
}

}  // namespace zvk
