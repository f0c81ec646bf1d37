/*
 * Implements the page's engine commands. Each task command pulls the managed host and its argument
 * from the call, hands them to a task on the runtime, awaits that task, and shapes its result into
 * a JSON answer string or the error it carried.
 */
#include "engine/engine.h"

#include "engine/host/engine_host.h"
#include "engine/page/engine_page_commands.h"
#include "engine/page/engine_session_relay.h"
#include "engine/protocol/engine_identity.h"
#include "shell/arguments.h"
#include "shell/runtime.h"

namespace zvk {
namespace {

constexpr std::string_view kEngineArgument = "engine";
constexpr std::string_view kNull = "null";

// Three outcomes: a failed task passes its error through, an absent identity answers the literal
// null, and a present identity is encoded to text. A failed encoding also becomes the answer's
// error.
Result<std::string> identity_answer(const Result<std::optional<EngineIdentity>>& named) {
  if (!named) return named.error();
  if (!*named) return std::string(kNull);
  std::string text;
  ZVK_TRY(encode_engine_identity(**named, text));
  return text;
}

// Serves the commands whose task yields only success or failure; success answers null.
Result<std::string> null_answer(const Status& done) {
  if (!done) return done.error();
  return std::string(kNull);
}

}  // namespace

// Each task is made in a statement of its own and then awaited: the named-awaitable rule (shell/runtime.h).

asio::awaitable<Result<std::string>> run_desktop_engine_identity(shell::CommandCall& call) {
  auto host = shell::arg_state<EngineHost>(call, kEngineArgument);
  if (!host) co_return host.error();
  auto asked = desktop_engine_identity(call.app.runtime(), std::move(host).value());
  auto named = co_await std::move(asked);
  co_return identity_answer(named);
}

asio::awaitable<Result<std::string>> run_desktop_engine_seed(shell::CommandCall& call) {
  auto host = shell::arg_state<EngineHost>(call, kEngineArgument);
  if (!host) co_return host.error();
  // A missing or undecodable identity rejects the call before any task is made.
  auto identity = shell::arg_record<EngineIdentity>(call, "identity", decode_engine_identity);
  if (!identity) co_return identity.error();
  auto seeded = desktop_engine_seed(call.app.runtime(), std::move(host).value(), std::move(identity).value());
  auto named = co_await std::move(seeded);
  co_return identity_answer(named);
}

asio::awaitable<Result<std::string>> run_desktop_engine_wake(shell::CommandCall& call) {
  auto host = shell::arg_state<EngineHost>(call, kEngineArgument);
  if (!host) co_return host.error();
  // The wake value goes on to the task as read, with no check of its own here.
  auto wake = shell::arg_value(call, "wake");
  if (!wake) co_return wake.error();
  auto sent = desktop_engine_wake(call.app.runtime(), std::move(host).value(), std::move(wake).value());
  auto done = co_await std::move(sent);
  co_return null_answer(done);
}

asio::awaitable<Result<std::string>> run_desktop_engine_power(shell::CommandCall& call) {
  auto host = shell::arg_state<EngineHost>(call, kEngineArgument);
  if (!host) co_return host.error();
  auto power = shell::arg_value(call, "power");
  if (!power) co_return power.error();
  auto sent = desktop_engine_power(call.app.runtime(), std::move(host).value(), std::move(power).value());
  auto done = co_await std::move(sent);
  co_return null_answer(done);
}

Result<std::string> run_desktop_engine_session_changed(shell::CommandCall& call) {
  // The host is this command's only argument; a failed lookup returns at once through
  // ZVK_TRY_ASSIGN.
  ZVK_TRY_ASSIGN(auto host, shell::arg_state<EngineHost>(call, kEngineArgument));
  // The answer is null whatever the relay then does.
  wake_session_relay(*host);
  return std::string(kNull);
}

}  // namespace zvk
