#include "engine/page/engine_page_commands.h"

#include <cmath>
#include <exception>

#include "engine/host/engine_line.h"
#include "engine/page/engine_identity_request.h"
#include "engine/protocol/engine_messages.h"
#include "shell/fatal.h"
#include "support/text.h"

namespace zvk {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kTaskFailed = "The desktop engine task failed";

// The lanes of the page's engine calls: threads of their own, so that no call waits behind other work
// of the runtime's shared blocking pool (nor that work behind calls to an engine that does not answer).
// Questions and writes each have their own, so that every call that waits for a thread waits behind
// calls of its own bound only: it is answered by its bound (which counts from the call), at once when
// that has passed by the time a thread takes it. The threads cover the calls a page makes at once;
// beyond them and their queue a call gets the busy sentence at once.
constexpr shell::LaneSpec kQuestionLane{"engine questions", 16, 48};
constexpr shell::LaneSpec kWriteLane{"engine writes", 8, 248};

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Runs `job` on `lane` and waits for it without holding a runtime worker. A job that ends in an
// exception is a failure with the exception's description. Every awaitable here is named before it is
// awaited (the named-awaitable rule, shell/runtime.h).
template <typename T, typename F>
asio::awaitable<Result<T>> on_lane(shell::Runtime& runtime, const shell::LaneSpec& lane, F job) {
  auto queued = runtime.run_on_lane(lane, std::move(job));
  std::exception_ptr failure;
  try {
    std::optional<Result<T>> done = co_await std::move(queued);
    if (done) co_return std::move(*done);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return Error(std::string(kEngineCallsBusyText));
  co_return Error::caused(kTaskFailed, shell::describe_exception(failure));
}

asio::awaitable<Status> send_engine_message(shell::Runtime& runtime, std::shared_ptr<EngineHost> host,
                                            nlohmann::json message) {
  auto job = [host = std::move(host), message = std::move(message), called = SteadyClock::now()]() mutable {
    return engine_request_task(std::move(host), std::move(message), called);
  };
  auto sent = on_lane<void>(runtime, kWriteLane, std::move(job));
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

Result<std::optional<EngineIdentity>> engine_identity_task(std::shared_ptr<EngineHost> host,
                                                           SteadyClock::time_point called) {
  return request_engine_identity(*host, called);
}

Result<std::optional<EngineIdentity>> engine_seed_task(std::shared_ptr<EngineHost> host,
                                                       EngineIdentity identity,
                                                       SteadyClock::time_point called) {
  host->remember_identity(identity);
  std::shared_ptr<EngineOutputTurn> output;
  if (Status sent = send_engine_line(*host, std::nullopt, make_identity_message(identity), output,
                                     called + host->options().write_deadline);
      !sent)
    return std::move(sent).error();
  return request_engine_identity(*host, called);
}

Status engine_request_task(std::shared_ptr<EngineHost> host, nlohmann::json message,
                           SteadyClock::time_point called) {
  std::shared_ptr<EngineOutputTurn> output;
  return send_engine_line(*host, std::nullopt, message, output, called + host->options().write_deadline);
}

asio::awaitable<Result<std::optional<EngineIdentity>>> desktop_engine_identity(
    shell::Runtime& runtime, std::shared_ptr<EngineHost> host) {
  auto job = [host = std::move(host), called = SteadyClock::now()]() mutable {
    return engine_identity_task(std::move(host), called);
  };
  auto asked = on_lane<std::optional<EngineIdentity>>(runtime, kQuestionLane, std::move(job));
  co_return co_await std::move(asked);
}

asio::awaitable<Result<std::optional<EngineIdentity>>> desktop_engine_seed(shell::Runtime& runtime,
                                                                           std::shared_ptr<EngineHost> host,
                                                                           EngineIdentity identity) {
  if (engine_identity_is_blank(identity)) co_return Error(std::string(kNoIdentityText));
  auto job = [host = std::move(host), identity = std::move(identity), called = SteadyClock::now()]() mutable {
    return engine_seed_task(std::move(host), std::move(identity), called);
  };
  auto seeded = on_lane<std::optional<EngineIdentity>>(runtime, kQuestionLane, std::move(job));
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
  host->remember_power_message(*message);
  // Sent or not, the stored copy reaches the next engine process that starts.
  auto sent = send_engine_message(runtime, std::move(host), std::move(message).value());
  (void)co_await std::move(sent);
  co_return ok_status();
}

}  // namespace zvk
