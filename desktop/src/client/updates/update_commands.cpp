#include "client/updates/update_commands.h"

#include <optional>
#include <utility>

#include "client/page/origins.h"
#include "engine/engine.h"
#include "shell/arguments.h"
#include "shell/runtime.h"

namespace zvk {
namespace {

constexpr std::string_view kUpdateTaskFailed = "The desktop update task failed";

using UpdateOperation = Result<DesktopUpdateStatus> (*)(const shell::App& app, const UpdateClient& client);

// The check and the install wait on the network and on child processes: they run as one job of the
// blocking pool, and the page's task waits for it without holding a worker of the runtime.
asio::awaitable<Result<std::string>> run_on_blocking_pool(shell::CommandCall& call,
                                                          UpdateOperation operation) {
  auto state = desktop_state(call);
  if (!state) co_return state.error();
  // Optional: the pool's completion needs a value it can make empty (when the job throws).
  auto job = [app = call.app, state = std::move(state).value(), operation]() {
    return std::optional<Result<DesktopUpdateStatus>>(operation(app, desktop_update_client(*state)));
  };
  auto blocking = call.app.runtime().run_blocking(std::move(job));
  std::optional<Result<DesktopUpdateStatus>> done = co_await std::move(blocking);
  if (!done) co_return Error::caused(kUpdateTaskFailed, "the task gave no result");
  if (!*done) co_return std::move(*done).error();
  co_return encode_update_status(**done);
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
  auto checked = run_on_blocking_pool(call, run_engine_update_check);
  co_return co_await std::move(checked);
}

asio::awaitable<Result<std::string>> run_desktop_update_install(shell::CommandCall& call) {
  auto installed = run_on_blocking_pool(call, run_engine_update_install);
  co_return co_await std::move(installed);
}

}  // namespace zvk
