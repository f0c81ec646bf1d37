#pragma once

// The page's engine commands: ask the engine its identity, seed it, wake it, tell it the power state,
// and wake the session relay. The first four run as tasks of the async runtime; each write to the
// engine and each wait for its reply runs as one job on a runtime lane of these commands' own (one for
// the questions, one for the writes), never on the runtime's shared blocking pool, so a command blocks
// neither a runtime worker nor any other work (an identity wait of up to 30 s holds one thread of the
// question lane). Every call is answered within its own bound, counted from the call: the identity wait
// for a question, the write deadline for a write; a call for which a full lane has no room gets the
// busy sentence at once. The seeded identity and the last power message are stored on the host before
// they are sent, so that every engine process started later receives them in its replay, whatever
// became of the send.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/host/engine_host.h"
#include "engine/protocol/engine_identity.h"
#include "shell/asio.h"
#include "shell/runtime.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kNoIdentityText = "The window named no identity.";
inline constexpr std::string_view kUnknownPowerSourceText = "Unknown power source";
inline constexpr std::string_view kDefaultWakeReason = "page";
inline constexpr std::string_view kEngineCallsBusyText =
    "The desktop app is busy with too many calls to the desktop engine.";

// The wake argument as read: "reason" when it is a string of at least one byte (unchanged), else
// "page"; expect_start only when "expect_start" is the JSON value true.
struct EngineWake {
  std::string reason;
  bool expect_start = false;
  friend bool operator==(const EngineWake&, const EngineWake&) = default;
};
EngineWake read_engine_wake(const nlohmann::json& wake);

// The wake request: method "runtime.wake", params {"expect_start","reason"}.
nlohmann::json make_wake_request_message(std::string_view id, const EngineWake& wake);

// The power message of the argument: "source" must be exactly "ac", "battery" or "unknown" ("Unknown
// power source" otherwise); "batteryPercent" counts when it is a finite number, as a floating-point
// number, and is null in every other case.
Result<nlohmann::json> read_engine_power(const nlohmann::json& power);

// True when either id is empty once trimmed of Unicode white space (the seed's emptiness test; the ids
// themselves are used untrimmed).
bool engine_identity_is_blank(const EngineIdentity& identity);

// The operations of the commands. The host is a new reference for the command's blocking work.
asio::awaitable<Result<std::optional<EngineIdentity>>> desktop_engine_identity(
    shell::Runtime& runtime, std::shared_ptr<EngineHost> host);
asio::awaitable<Result<std::optional<EngineIdentity>>> desktop_engine_seed(shell::Runtime& runtime,
                                                                           std::shared_ptr<EngineHost> host,
                                                                           EngineIdentity identity);
// Fails with the write's sentence; nothing is stored.
asio::awaitable<Status> desktop_engine_wake(shell::Runtime& runtime, std::shared_ptr<EngineHost> host,
                                            nlohmann::json wake);
// Fails only with "Unknown power source"; the send's outcome is discarded.
asio::awaitable<Status> desktop_engine_power(shell::Runtime& runtime, std::shared_ptr<EngineHost> host,
                                             nlohmann::json power);

// The blocking jobs, on the commands' lanes, for a call made at `called`.
Result<std::optional<EngineIdentity>> engine_identity_task(std::shared_ptr<EngineHost> host,
                                                           std::chrono::steady_clock::time_point called);
// Stores the identity (unless its lock is poisoned), sends the identity line and, when it was written,
// asks the engine its identity.
Result<std::optional<EngineIdentity>> engine_seed_task(std::shared_ptr<EngineHost> host,
                                                       EngineIdentity identity,
                                                       std::chrono::steady_clock::time_point called);
Status engine_request_task(std::shared_ptr<EngineHost> host, nlohmann::json message,
                           std::chrono::steady_clock::time_point called);

}  // namespace zvk
