/*
 * Maps command names from the page to their bodies. match_desktop_command narrows the candidates
 * by name length and compares only those. kRows, built at compile time, gives each command its way
 * of running and its body, or none. dispatch_desktop_command runs the body, synchronously or as a
 * runtime task, and sends its answer or rejection through the call's reply. A false return leaves
 * the call unhandled here.
 */
#include "main/command_table.h"

#include <array>
#include <string>
#include <utility>

#include "context/command_grants.h"
#include "main/desktop_info.h"
#include "main/desktop_state.h"
#include "main/settings_window_commands.h"
#include "main/tray_link_notification_commands.h"
#include "shell/app.h"
#include "shell/arguments.h"
#include "shell/runtime.h"
#include "support/result.h"

namespace zvk {
namespace {

// The names are the grants' own list, in the order of DesktopCommand.
constexpr const auto& kCommandNames = kDesktopCommands;
// Keeps the names in step with the enum, so indexing either by a DesktopCommand stays in bounds.
static_assert(kCommandNames.size() == kDesktopCommandCount);

// A command's body reads its arguments in the table's order, runs the operation and gives the answer
// as compact JSON text ("null" for none) or the sentence to reject the call with.
using CommandBody = Result<std::string> (*)(shell::CommandCall& call);

// Task bodies run on the shell runtime instead of the dispatching thread.
enum class Runs { Sync, Task };

struct CommandRow {
  Runs runs = Runs::Sync;
  // dispatch_desktop_command returns false for such a row, so the command is not offered here.
  CommandBody body = nullptr;  // none yet: the command is not offered
};

Result<std::string> run_desktop_info(shell::CommandCall& call) {
  ZVK_TRY_ASSIGN(std::shared_ptr<DesktopState> state, shell::arg_state<DesktopState>(call, "state"));
  ZVK_TRY_ASSIGN(DesktopInfo info, desktop_info(*state));
  return encode_desktop_info(info);
}

// Rows not set below stay Sync with a null body; EngineSeed, EngineWake, UpdateCheck and the
// others not listed are therefore not offered. Bootstrap and Info share one body.
constexpr std::array<CommandRow, kDesktopCommandCount> make_rows() {
  std::array<CommandRow, kDesktopCommandCount> rows{};
  auto row = [&rows](DesktopCommand command, Runs runs, CommandBody body) {
    rows[static_cast<std::size_t>(command)] = CommandRow{runs, body};
  };
  row(DesktopCommand::Bootstrap, Runs::Sync, run_desktop_info);
  row(DesktopCommand::Info, Runs::Sync, run_desktop_info);
  row(DesktopCommand::SettingsGet, Runs::Sync, run_desktop_settings_get);
  row(DesktopCommand::SettingsSet, Runs::Sync, run_desktop_settings_set);
  row(DesktopCommand::TrayMenuState, Runs::Sync, run_desktop_tray_menu_state);
  row(DesktopCommand::TrayMenuToggle, Runs::Sync, run_desktop_tray_menu_toggle);
  row(DesktopCommand::TraySetTooltip, Runs::Sync, run_desktop_tray_set_tooltip);
  row(DesktopCommand::WindowOpen, Runs::Sync, run_desktop_window_open);
  row(DesktopCommand::WindowHideToTray, Runs::Sync, run_desktop_window_hide_to_tray);
  row(DesktopCommand::WindowQuit, Runs::Sync, run_desktop_window_quit);
  row(DesktopCommand::BrowserOpenUrl, Runs::Sync, run_desktop_browser_open_url);
  row(DesktopCommand::NavigationUpdate, Runs::Sync, run_desktop_navigation_update);
  row(DesktopCommand::NotificationShow, Runs::Sync, run_desktop_notification_show);
  return rows;
}
constexpr std::array<CommandRow, kDesktopCommandCount> kRows = make_rows();

// An answer resolves the call with its JSON text; an error rejects it with its sentence.
void send(shell::Reply& reply, Result<std::string> answer) {
  if (answer.ok()) {
    reply.resolve(std::move(answer).value());
  } else {
    reply.reject(std::string_view(answer.error().sentence()));
  }
}

// Compares the name byte for byte with each candidate's name, in the order given.
std::optional<DesktopCommand> match_among(std::string_view name,
                                          std::initializer_list<DesktopCommand> candidates) {
  for (DesktopCommand command : candidates) {
    if (name == kCommandNames[static_cast<std::size_t>(command)]) return command;
  }
  return std::nullopt;
}

}  // namespace

std::optional<DesktopCommand> match_desktop_command(std::string_view name) {
  using C = DesktopCommand;
  // The length picks at most four candidates to compare: a 20-byte name is tried only against
  // SettingsGet, SettingsSet, UpdateCheck and EnginePower. A length with no case gives none.
  switch (name.size()) {
    case 12:
      return match_among(name, {C::Info});
    case 17:
      return match_among(name, {C::Bootstrap});
    case 19:
      return match_among(name, {C::WindowOpen, C::WindowQuit, C::EngineSeed, C::EngineWake});
    case 20:
      return match_among(name, {C::SettingsGet, C::SettingsSet, C::UpdateCheck, C::EnginePower});
    case 22:
      return match_among(name, {C::UpdateInstall});
    case 23:
      return match_among(name, {C::TrayMenuState, C::EngineIdentity});
    case 24:
      return match_among(name, {C::TrayMenuToggle, C::TraySetTooltip, C::BrowserOpenUrl});
    case 25:
      return match_among(name, {C::NavigationUpdate, C::NotificationShow});
    case 27:
      return match_among(name, {C::WindowHideToTray});
    case 29:
      return match_among(name, {C::RuntimeWatchdogPing});
    case 30:
      return match_among(name, {C::EngineSessionChanged});
    case 33:
      return match_among(name, {C::LoginStartBrowserLogin});
    default:
      return std::nullopt;
  }
}

// The index is not checked, so `command` must be one of the enum's values.
std::string_view desktop_command_name(DesktopCommand command) {
  return kCommandNames[static_cast<std::size_t>(command)];
}

bool dispatch_desktop_command(shell::CommandCall& call) {
  std::optional<DesktopCommand> command = match_desktop_command(call.command);
  if (!command) return false;
  const CommandRow& row = kRows[static_cast<std::size_t>(*command)];
  // Known names without a body are left unhandled, like unknown names.
  if (row.body == nullptr) return false;

  if (row.runs == Runs::Sync) {
    send(call.reply, row.body(call));
    return true;
  }
  shell::Runtime& runtime = call.app.runtime();
  // The call is moved into the task and the body pointer copied, so the reply is sent from the
  // runtime's thread after dispatch has already returned true.
  runtime.spawn([call = std::move(call), body = row.body]() mutable { send(call.reply, body(call)); });
  return true;
}

}  // namespace zvk
