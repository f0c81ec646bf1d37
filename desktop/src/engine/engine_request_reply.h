#pragma once

// Serving one request of the engine: runs on a thread of its own, started by the output reader, and
// writes the reply only to the engine process of `generation`.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/engine_host.h"

namespace zvk {

inline constexpr std::string_view kCapabilityMissingText = "The desktop app does not offer this capability.";

void reply_to_engine_request(std::shared_ptr<EngineHost> host, std::string id, std::string method,
                             nlohmann::json params, std::uint64_t generation);

}  // namespace zvk
