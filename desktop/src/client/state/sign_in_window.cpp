/*
 * Reads and clears the sign-in window's opening time under its lock, and clears it only for routes
 * outside the sign-in pages.
 */
#include "client/state/sign_in_window.h"

#include "client/routes/routes.h"

namespace zvk {

std::optional<MonotonicInstant> read_sign_in_window(DesktopState& state) {
  return *state.sign_in_window.lock().guard;
}

void clear_sign_in_window(DesktopState& state) {
  *state.sign_in_window.lock().guard = std::nullopt;
}

void clear_sign_in_window_for_route(DesktopState& state, std::string_view route) {
  if (!is_auth_route(route)) clear_sign_in_window(state);
}

}  // namespace zvk
