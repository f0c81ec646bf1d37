#include "client/commands/command_table.h"

#include <string>
#include <utility>

#include "client/commands/desktop_commands.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "support/result.h"

namespace zvk {
namespace {

static_assert(kDesktopCommandRows.size() == kDesktopCommandCount);

using Runs = DesktopCommandRow::Runs;

void send(shell::Reply& reply, Result<std::string> answer) {
  if (answer.ok()) {
    reply.resolve(std::move(answer).value());
  } else {
    reply.reject(std::string_view(answer.error().sentence()));
  }
}

// The call lives in this frame for as long as the body awaits.
asio::awaitable<void> run_awaiting(shell::CommandCall call, AwaitingBody body) {
  auto answered = body(call);
  send(call.reply, co_await std::move(answered));
}

}  // namespace

std::optional<DesktopCommand> match_desktop_command(std::string_view name) {
  for (std::size_t i = 0; i < kDesktopCommandRows.size(); ++i) {
    if (name == kDesktopCommandRows[i].name) return static_cast<DesktopCommand>(i);
  }
  return std::nullopt;
}

bool dispatch_desktop_command(shell::CommandCall& call) {
  std::optional<DesktopCommand> command = match_desktop_command(call.command);
  if (!command) return false;
  const DesktopCommandRow& row = kDesktopCommandRows[static_cast<std::size_t>(*command)];
  switch (row.runs) {
    case Runs::Answers:
      row.answers(call);
      return true;
    case Runs::Sync:
      send(call.reply, row.body(call));
      return true;
    case Runs::Task:
      // A task awaits what it waits on (the network, the blocking pool), so it holds none of the
      // runtime's few workers, which every other page command needs.
      call.app.runtime().spawn(run_awaiting(std::move(call), row.awaiting));
      return true;
  }
  return false;
}

}  // namespace zvk
