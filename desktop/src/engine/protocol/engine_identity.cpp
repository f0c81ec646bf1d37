/*
 * Decodes and encodes the engine identity through the shared record reader and writer. All three
 * decoders end in the same reader; the object and list forms only add a type check before it, so
 * their errors name the same expected struct.
 */
#include "engine/protocol/engine_identity.h"

#include "support/json_writer.h"
#include "support/record_reader.h"

namespace zvk {
namespace {

constexpr std::string_view kExpecting = "struct EngineIdentity";
constexpr std::string_view kExpectingElements = "struct EngineIdentity with 2 elements";

Result<EngineIdentity> read_identity(const nlohmann::json& value) {
  RecordReader r(value, kExpecting, kExpectingElements);
  EngineIdentity identity;
  identity.deviceId = r.field<std::string>("deviceId");
  identity.sessionId = r.field<std::string>("sessionId");
  // Any failure of the field reads above is reported here, and the partly filled identity is then
  // discarded.
  ZVK_TRY(r.finish());
  return identity;
}

Error invalid_type(const nlohmann::json& value, std::string_view expected) {
  return Error("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<EngineIdentity> decode_engine_identity_object(const nlohmann::json& value) {
  // Without this check an array would be read too; here it gets "invalid type: ..., expected
  // struct EngineIdentity".
  if (!value.is_object()) return invalid_type(value, kExpecting);
  return read_identity(value);
}

Result<EngineIdentity> decode_engine_identity_list(const nlohmann::json& value) {
  if (!value.is_array()) return invalid_type(value, kExpecting);
  return read_identity(value);
}

Result<EngineIdentity> decode_engine_identity(const nlohmann::json& value) {
  return read_identity(value);
}

Status encode_engine_identity(const EngineIdentity& identity, std::string& out) {
  ZVK_TRY_ASSIGN(
      std::string text,
      RecordWriter().field("deviceId", identity.deviceId).field("sessionId", identity.sessionId).compact());
  // Appended only once the whole text was written, so `out` is untouched on failure.
  out.append(text);
  return ok_status();
}

}  // namespace zvk
