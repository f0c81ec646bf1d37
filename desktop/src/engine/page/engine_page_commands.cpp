#include "engine/page/engine_page_commands.h"

#include <cmath>
#include <exception>

#include "engine/page/engine_identity_request.h"
#include "engine/protocol/engine_line.h"
#include "engine/protocol/engine_messages.h"
#include "shell/fatal.h"
#include "support/text.h"

namespace zvk {
namespace {

constexpr std::string_view kTaskFailed = "The desktop engine task failed";

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Runs `job` as one job of the blocking pool and waits for it without holding a runtime worker. A job
// that ends in an exception is a failure with the exception's description. Every awaitable here is named
// before it is awaited (the named-awaitable rule, shell/runtime.h).
template <typename T, typename F>
asio::awaitable<Result<T>> on_blocking_pool(shell::Runtime& runtime, F job) {
  // Wrapped: the pool's completion needs a value it can make empty.
  auto wrapped = [job = std::move(job)]() mutable { return std::optional<Result<T>>(job()); };
  auto blocking = runtime.run_blocking(std::move(wrapped));
  std::exception_ptr failure;
  try {
    std::optional<Result<T>> done = co_await std::move(blocking);
    if (done) co_return std::move(*done);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Error::caused(kTaskFailed,
                          failure ? shell::describe_exception(failure) : "the task gave no result");
}

asio::awaitable<Status> send_engine_message(shell::Runtime& runtime, std::shared_ptr<EngineHost> host,
                                            nlohmann::json message) {
  auto job = [host = std::move(host), message = std::move(message)]() mutable {
    return engine_request_task(std::move(host), std::move(message));
  };
  auto sent = on_blocking_pool<void>(runtime, std::move(job));
  co_return co_await std::move(sent);
}

}  // namespace

EngineWake read_engine_wake(const nlohmann::json& wake) {
  EngineWake read{std::string(kDefaultWakeReason), false};
  if (const auto* reason = member(wake, "reason"); reason && reason->is_string()) {
    const auto& text = reason->get_ref<const std::string&>();
    if (!text.empty()) read.reason = text;
  }
  if (const auto* expect = member(wake, "expect_start"); expect && expect->is_boolean())
    read.expect_start = expect->get<bool>();
  return read;
}

nlohmann::json make_wake_request_message(std::string_view id, const EngineWake& wake) {
  nlohmann::json params = nlohmann::json::object();
  params["reason"] = wake.reason;
  params["expect_start"] = wake.expect_start;
  return make_request_message(id, "runtime.wake", std::move(params));
}

Result<nlohmann::json> read_engine_power(const nlohmann::json& power) {
  const auto* source = member(power, "source");
  if (!source || !source->is_string()) return Error(std::string(kUnknownPowerSourceText));
  const auto& word = source->get_ref<const std::string&>();
  PowerSource kind;
  if (word == "ac") {
    kind = PowerSource::Ac;
  } else if (word == "battery") {
    kind = PowerSource::Battery;
  } else if (word == "unknown") {
    kind = PowerSource::Unknown;
  } else {
    return Error(std::string(kUnknownPowerSourceText));
  }
  std::optional<double> level;
  if (const auto* percent = member(power, "batteryPercent"); percent && percent->is_number()) {
    const double value = percent->get<double>();
    if (std::isfinite(value)) level = value;
  }
  return make_power_message(level, kind);
}

bool engine_identity_is_blank(const EngineIdentity& identity) {
  return trim_white_space(identity.deviceId).empty() || trim_white_space(identity.sessionId).empty();
}

Result<std::optional<EngineIdentity>> engine_identity_task(std::shared_ptr<EngineHost> host) {
  return request_engine_identity(*host);
}

Result<std::optional<EngineIdentity>> engine_seed_task(std::shared_ptr<EngineHost> host,
                                                       EngineIdentity identity) {
  if (auto cached = host->identity_cache.lock(); !cached.poisoned) *cached.guard = identity;
  if (Status sent = send_engine_line(*host, std::nullopt, make_identity_message(identity)); !sent)
    return std::move(sent).error();
  return request_engine_identity(*host);
}

Status engine_request_task(std::shared_ptr<EngineHost> host, nlohmann::json message) {
  return send_engine_line(*host, std::nullopt, message);
}

asio::awaitable<Result<std::optional<EngineIdentity>>> desktop_engine_identity(
    shell::Runtime& runtime, std::shared_ptr<EngineHost> host) {
  auto job = [host = std::move(host)]() mutable { return engine_identity_task(std::move(host)); };
  auto asked = on_blocking_pool<std::optional<EngineIdentity>>(runtime, std::move(job));
  co_return co_await std::move(asked);
}

asio::awaitable<Result<std::optional<EngineIdentity>>> desktop_engine_seed(shell::Runtime& runtime,
                                                                           std::shared_ptr<EngineHost> host,
                                                                           EngineIdentity identity) {
  if (engine_identity_is_blank(identity)) co_return Error(std::string(kNoIdentityText));
  auto job = [host = std::move(host), identity = std::move(identity)]() mutable {
    return engine_seed_task(std::move(host), std::move(identity));
  };
  auto seeded = on_blocking_pool<std::optional<EngineIdentity>>(runtime, std::move(job));
  co_return co_await std::move(seeded);
}

asio::awaitable<Status> desktop_engine_wake(shell::Runtime& runtime, std::shared_ptr<EngineHost> host,
                                            nlohmann::json wake) {
  nlohmann::json request = make_wake_request_message(take_engine_request_id(*host), read_engine_wake(wake));
  auto sent = send_engine_message(runtime, std::move(host), std::move(request));
  co_return co_await std::move(sent);
}

asio::awaitable<Status> desktop_engine_power(shell::Runtime& runtime, std::shared_ptr<EngineHost> host,
                                             nlohmann::json power) {
  Result<nlohmann::json> message = read_engine_power(power);
  if (!message) co_return std::move(message).error();
  if (auto stored = host->last_power_message.lock(); !stored.poisoned) *stored.guard = *message;
  // Sent or not, the stored copy reaches the next engine process that starts.
  auto sent = send_engine_message(runtime, std::move(host), std::move(message).value());
  (void)co_await std::move(sent);
  co_return ok_status();
}

}  // namespace zvk
