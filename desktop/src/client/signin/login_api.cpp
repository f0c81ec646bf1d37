#include "client/signin/login_api.h"

#include <nlohmann/json.hpp>

#include "context/platform_identity.h"
#include "support/crypto.h"
#include "support/json_reader.h"
#include "support/record_reader.h"

namespace zvk {

namespace {

constexpr std::string_view kVerifierAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of 62 that fits a byte: bytes at or above it are drawn again, so that every
// character is equally likely.
constexpr unsigned kUnbiasedLimit = 256 - 256 % kVerifierAlphabet.size();

// Our own texts are valid UTF-8; text from the network may not be, and is written with replacements.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string make_login_verifier() {
  std::string verifier;
  verifier.reserve(kLoginVerifierLength);
  while (verifier.size() < kLoginVerifierLength) {
    for (unsigned char byte : random_bytes(kLoginVerifierLength)) {
      if (byte >= kUnbiasedLimit) continue;
      verifier.push_back(kVerifierAlphabet[byte % kVerifierAlphabet.size()]);
      if (verifier.size() == kLoginVerifierLength) break;
    }
  }
  return verifier;
}

std::string login_verifier_hash(std::string_view verifier) {
  return sha256_hex(verifier);
}

std::string login_start_request_body(std::string_view verifier_hash) {
  // An object built in memory: its members go out in byte order of their names.
  nlohmann::json body = nlohmann::json::object();
  body["display_name"] = kLoginDisplayName;
  body["platform"] = platform::kPlatformName;
  body["return_url"] = kLoginReturnUrl;
  body["verifier_hash"] = verifier_hash;
  return compact(body);
}

std::string login_poll_request_body(std::string_view login_code, std::string_view verifier) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["login_code"] = login_code;
  body["verifier"] = verifier;
  return compact(body);
}

Result<DesktopLoginStartApiResponse> decode_login_start_answer(std::string_view body) {
  ZVK_TRY_ASSIGN(nlohmann::json value, read_json(body));
  RecordReader r(value, "struct DesktopLoginStartApiResponse",
                 "struct DesktopLoginStartApiResponse with 7 elements");
  DesktopLoginStartApiResponse answer;
  answer.login_code = r.field<std::string>("login_code");
  answer.verification_uri = r.field<std::string>("verification_uri");
  answer.verification_uri_complete = r.field<std::string>("verification_uri_complete");
  answer.expires_in = r.field<std::uint64_t>("expires_in");
  answer.interval = r.field<std::uint64_t>("interval");
  answer.display_name = r.field<std::string>("display_name");
  answer.platform = r.field<std::string>("platform");
  ZVK_TRY(r.finish());
  return answer;
}

Result<DesktopLoginPollApiResponse> decode_login_poll_answer(std::string_view body) {
  ZVK_TRY_ASSIGN(nlohmann::json value, read_json(body));
  // `error` may be left out of the object, not of the array: the array form has both elements.
  if (value.is_array() && value.size() < 2) {
    return Error("invalid length " + std::to_string(value.size()) +
                 ", expected struct DesktopLoginPollApiResponse with 2 elements");
  }
  RecordReader r(value, "struct DesktopLoginPollApiResponse",
                 "struct DesktopLoginPollApiResponse with 2 elements");
  DesktopLoginPollApiResponse answer;
  answer.status = r.field<std::string>("status");
  answer.error = r.field_or<std::optional<std::string>>("error", std::nullopt);
  ZVK_TRY(r.finish());
  return answer;
}

std::string encode_login_start_info(const DesktopLoginStartInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["loginCode"] = info.loginCode;
  out["verificationUri"] = info.verificationUri;
  out["verificationUriComplete"] = info.verificationUriComplete;
  out["expiresIn"] = info.expiresIn;
  out["interval"] = info.interval;
  out["displayName"] = info.displayName;
  out["platform"] = info.platform;
  out["browserOpened"] = info.browserOpened;
  out["openError"] =
      info.openError ? nlohmann::ordered_json(*info.openError) : nlohmann::ordered_json(nullptr);
  return compact(out);
}

}  // namespace zvk
