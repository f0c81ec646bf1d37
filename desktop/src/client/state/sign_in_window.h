#pragma once

// The sign-in window's opening time in DesktopState, and the one way it is read, kept and closed: the
// navigation decision keeps it, the page's route report and the watchdog's ping close it through
// clear_sign_in_window_for_route. Its lock holds no invariant worth keeping, so a poisoned lock is used
// all the same: the time is read and written whatever happened before. Any thread.

#include <functional>
#include <optional>
#include <string_view>

#include "client/state/desktop_state.h"
#include "support/clock.h"

namespace zvk {

std::optional<MonotonicInstant> read_sign_in_window(DesktopState& state);

// Closes the sign-in window.
void clear_sign_in_window(DesktopState& state);

// Closes the sign-in window unless `route` (as the page reported it, before any clean-up) leads into
// the sign-in and account pages: the page's route report and the watchdog's ping call this.
void clear_sign_in_window_for_route(DesktopState& state, std::string_view route);

// Replaces the opening time with what `update` makes of it, in one hold of the lock.
template <typename F>
auto update_sign_in_window(DesktopState& state, F&& update) {
  auto locked = state.sign_in_window.lock();
  return std::invoke(std::forward<F>(update), *locked.guard);
}

}  // namespace zvk
