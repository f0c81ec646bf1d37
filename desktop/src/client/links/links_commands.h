#pragma once

// The command bodies of the external-link and notification commands: each reads its arguments in the
// table's order, runs the operation and answers "null", or the sentence the page's call is rejected with.

#include <string>

#include "shell/command.h"
#include "support/result.h"

namespace zvk {

Result<std::string> run_desktop_browser_open_url(shell::CommandCall& call);  // app, url
// Answers the call's reply itself, when the notification server has answered (or its bound passed).
void answer_desktop_notification_show(shell::CommandCall& call);  // app, notification

}  // namespace zvk
