#include "client/commands/command_table.h"

#include <array>
#include <string>
#include <utility>

#include "client/links/links_commands.h"
#include "client/page/page_commands.h"
#include "client/settings/settings_commands.h"
#include "client/signin/signin_commands.h"
#include "client/tray/tray_commands.h"
#include "client/updates/update_commands.h"
#include "client/watchdog/watchdog_commands.h"
#include "client/window/window_commands.h"
#include "context/command_grants.h"
#include "engine/engine.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "support/result.h"

namespace zvk {
namespace {

// The names are the grants' own list, in the order of DesktopCommand.
constexpr const auto& kCommandNames = kDesktopCommands;
static_assert(kCommandNames.size() == kDesktopCommandCount);

// A command's body reads its arguments in the table's order, runs the operation and gives the answer
// as compact JSON text ("null" for none) or the sentence to reject the call with.
using CommandBody = Result<std::string> (*)(shell::CommandCall& call);
// A task command that waits on the network awaits it, so that it holds no worker of the runtime meanwhile.
using AwaitingBody = asio::awaitable<Result<std::string>> (*)(shell::CommandCall& call);
// A command that waits on another process answers the call's reply itself, later, from the main loop.
using AnsweringBody = void (*)(shell::CommandCall& call);

enum class Runs { Sync, Task, Answers };

struct CommandRow {
  Runs runs = Runs::Sync;
  CommandBody body = nullptr;  // none yet: the command is not offered
  AwaitingBody awaiting = nullptr;
  AnsweringBody answers = nullptr;
};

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
  row(DesktopCommand::RuntimeWatchdogPing, Runs::Sync, run_desktop_runtime_watchdog_ping);
  row(DesktopCommand::NavigationUpdate, Runs::Sync, run_desktop_navigation_update);
  row(DesktopCommand::EngineSessionChanged, Runs::Sync, run_desktop_engine_session_changed);
  rows[static_cast<std::size_t>(DesktopCommand::NotificationShow)] =
      CommandRow{.runs = Runs::Answers, .answers = answer_desktop_notification_show};
  rows[static_cast<std::size_t>(DesktopCommand::LoginStartBrowserLogin)] =
      CommandRow{.runs = Runs::Task, .awaiting = run_desktop_login_start_browser_login};
  auto awaiting = [&rows](DesktopCommand command, AwaitingBody body) {
    rows[static_cast<std::size_t>(command)] = CommandRow{.runs = Runs::Task, .awaiting = body};
  };
  awaiting(DesktopCommand::UpdateCheck, run_desktop_update_check);
  awaiting(DesktopCommand::UpdateInstall, run_desktop_update_install);
  awaiting(DesktopCommand::EngineIdentity, run_desktop_engine_identity);
  awaiting(DesktopCommand::EngineSeed, run_desktop_engine_seed);
  awaiting(DesktopCommand::EngineWake, run_desktop_engine_wake);
  awaiting(DesktopCommand::EnginePower, run_desktop_engine_power);
  return rows;
}
constexpr std::array<CommandRow, kDesktopCommandCount> kRows = make_rows();

void send(shell::Reply& reply, Result<std::string> answer) {
  if (answer.ok()) {
    reply.resolve(std::move(answer).value());
  } else {
    reply.reject(std::string_view(answer.error().sentence()));
  }
}

// The call lives in this frame for as long as the body awaits.
asio::awaitable<void> run_awaiting(shell::CommandCall call, AwaitingBody body) {
  send(call.reply, co_await body(call));
}

}  // namespace

std::optional<DesktopCommand> match_desktop_command(std::string_view name) {
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (name == kCommandNames[i]) return static_cast<DesktopCommand>(i);
  }
  return std::nullopt;
}

bool dispatch_desktop_command(shell::CommandCall& call) {
  std::optional<DesktopCommand> command = match_desktop_command(call.command);
  if (!command) return false;
  const CommandRow& row = kRows[static_cast<std::size_t>(*command)];
  if (row.runs == Runs::Answers) {
    row.answers(call);
    return true;
  }
  if (row.runs == Runs::Sync) {
    if (row.body == nullptr) return false;
    send(call.reply, row.body(call));
    return true;
  }
  if (row.awaiting == nullptr) return false;
  // A task awaits what it waits on (the network, the blocking pool), so it holds none of the runtime's
  // few workers, which every other page command needs.
  call.app.runtime().spawn(run_awaiting(std::move(call), row.awaiting));
  return true;
}

}  // namespace zvk
