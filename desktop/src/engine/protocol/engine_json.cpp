/*
 * Reads one engine line's JSON under the engine rules, dropping the reader's error detail.
 */
#include "engine/protocol/engine_json.h"

namespace zvk {

std::optional<nlohmann::json> read_engine_json(std::string_view text, bool* too_many_values) {
  auto value = read_json(text, kEngineLineJson, too_many_values);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

}  // namespace zvk
