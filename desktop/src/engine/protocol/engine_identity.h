#pragma once

// The engine's identity as the page and the engine exchange it.

#include <string>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace zvk {

struct EngineIdentity {
  std::string deviceId;
  std::string sessionId;
  friend bool operator==(const EngineIdentity&, const EngineIdentity&) = default;
};

// From an object with the string members "deviceId" and "sessionId" (others ignored).
Result<EngineIdentity> decode_engine_identity_object(const nlohmann::json& value);
// From an array of exactly two strings, the device id first.
Result<EngineIdentity> decode_engine_identity_list(const nlohmann::json& value);
// Either form; any other value is an error in the JSON reader's words.
Result<EngineIdentity> decode_engine_identity(const nlohmann::json& value);

// Appends {"deviceId":...,"sessionId":...} to `out`.
Status encode_engine_identity(const EngineIdentity& identity, std::string& out);

}  // namespace zvk
