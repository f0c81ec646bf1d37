/*
 * Builds the error text for a lookup of a type never registered.
 */
#include "shell/state_registry.h"

namespace zvk::shell {

std::string unmanaged_state_text(std::string_view type_name) {
  std::string text = "state() called before manage() for ";
  text.append(type_name);
  return text;
}

}  // namespace zvk::shell
