#pragma once

// The command handler of the 22 desktop commands: the only road from a page to the native side. The
// shell calls it on the main thread for every page call that passed the grant check.

#include <cstddef>
#include <optional>
#include <string_view>

#include "context/command_grants.h"
#include "shell/command.h"

namespace zvk {

// A command by its row in the table (client/commands/desktop_commands.h), which is the grants' order.
enum class DesktopCommand : std::size_t {};
inline constexpr std::size_t kDesktopCommandCount = kDesktopCommands.size();

// The command of exactly these bytes (no trimming, no case folding, no prefixes), or none.
std::optional<DesktopCommand> match_desktop_command(std::string_view name);

// Synchronous commands run inside this call; task commands are moved whole into a detached task of the
// async runtime. True when the call's reply was taken over; false for a name that is no desktop command
// (the call is left unanswered, and the shell rejects it with its not-found text).
bool dispatch_desktop_command(shell::CommandCall& call);

}  // namespace zvk
