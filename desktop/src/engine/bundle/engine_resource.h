#pragma once

// The one HTTP GET of the engine host, for the manifest and for the module: a client of its own per
// request, a total time limit, "Cache-Control: no-cache", and 404 as an outcome of its own.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "support/result.h"

namespace zvk {

// The web application answered 404 for the resource.
struct EngineResourceNotFound {};

struct EngineResourceBody {
  std::string bytes;
  // The body went on past the cap it was fetched with; `bytes` holds the first cap bytes only.
  bool cut = false;
};

using EngineResource = std::variant<EngineResourceBody, EngineResourceNotFound>;

struct EngineResourceLimits {
  std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
  std::optional<std::size_t> max_bytes;  // none: only the time limit bounds the body
};

// Blocks the calling thread for up to the time limit; never call it from the main thread. A status from
// 400 to 599 other than 404 is an error that names the code and its reason phrase.
Result<EngineResource> fetch_engine_resource(const std::string& url, const EngineResourceLimits& limits);

}  // namespace zvk
