#include "client/updates/update_commands.h"

#include <exception>
#include <memory>
#include <utility>

#include "client/page/origins.h"
#include "engine/engine.h"
#include "shell/arguments.h"
#include "shell/fatal.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/runtime.h"

namespace zvk {
namespace {

constexpr std::string_view kUpdateTaskFailed = "The desktop update task failed";

using UpdateOperation = Result<DesktopUpdateStatus> (*)(const shell::App& app, const UpdateClient& client);

// The check and the install wait on the network, on child processes and on the engine's stop: each
// runs on a thread of the updater's own, so a stalled update server holds that thread only, never one
// of the blocking pool that the page's engine commands run on. The page's task waits for it without
// holding a worker of the runtime. The updater joins its threads at the application's exit, before the
// runtime ends, so the task is resumed (or dropped with the runtime's queued work) while it still runs.
asio::awaitable<Result<std::string>> run_on_update_thread(shell::CommandCall& call,
                                                          UpdateOperation operation) {
  auto state = desktop_state(call);
  if (!state) co_return state.error();
  auto* updater = call.app.plugin<shell::UpdaterPlugin>();
  if (updater == nullptr) {
    co_return Error::caused(kUpdateTaskFailed, "the updater plug-in is not registered");
  }
  using Done = Result<DesktopUpdateStatus>;
  auto start = [app = call.app, state = std::move(state).value(), operation, updater](auto deliver) {
    auto job = [app, state, operation, deliver]() {
      Done done = Error(std::string(kUpdateTaskFailed));
      try {
        done = operation(app, desktop_update_client(*state));
      } catch (...) {
        done = Error::caused(kUpdateTaskFailed, shell::describe_exception(std::current_exception()));
      }
      deliver(std::move(done));
    };
    if (Status started = updater->start_work(job); !started) deliver(Done(std::move(started).error()));
  };
  auto finished = shell::await_outside<Done>(call.app, std::move(start));
  Done done = co_await std::move(finished);
  if (!done) co_return std::move(done).error();
  co_return encode_update_status(*done);
}

}  // namespace

UpdateClient desktop_update_client(DesktopState& state) {
  return UpdateClient{
      .pending_update = state.pending_update,
      .update_installing = state.update_installing,
      .crash_supervisor_slot = state.crash_supervisor_slot,
      .web_origin = resolve_web_url,
      .stop_engine = [](const shell::App& app) { stop_desktop_engine(app); },
      .start_engine = [](const shell::App& app) { start_desktop_engine(app); },
      .recovery = {},
  };
}

asio::awaitable<Result<std::string>> run_desktop_update_check(shell::CommandCall& call) {
  auto checked = run_on_update_thread(call, run_engine_update_check);
  co_return co_await std::move(checked);
}

asio::awaitable<Result<std::string>> run_desktop_update_install(shell::CommandCall& call) {
  auto installed = run_on_update_thread(call, run_engine_update_install);
  co_return co_await std::move(installed);
}

}  // namespace zvk
