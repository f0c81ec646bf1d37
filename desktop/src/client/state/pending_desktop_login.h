#pragma once

// The browser sign-in in progress: the code the API origin gave, the verifier only this client knows, and
// the completion token once the sign-in was approved.

#include <optional>
#include <string>

namespace zvk {

struct PendingDesktopLogin {
  std::string login_code;
  std::string verifier;
  std::optional<std::string> completion;
  // A return link's one-second poll task runs for this sign-in: further links only store their token.
  bool link_poll_running = false;
};

}  // namespace zvk
