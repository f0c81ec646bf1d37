#pragma once

// What the client and the API origin say to each other during a browser sign-in: the verifier, the start
// and poll requests, and the strict readers of their answers; and the start command's answer to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kLoginStartPath = "/auth/desktop-login/start";
inline constexpr std::string_view kLoginPollPath = "/auth/desktop-login/poll";
inline constexpr std::string_view kLoginExchangePath = "/auth/desktop-login/exchange";
inline constexpr std::string_view kLoginReturnUrl = "zvk-quorvel://desktop-login";
inline constexpr std::string_view kLoginDisplayName = "ZVK Quorvel Desktop";
inline constexpr std::string_view kLoginVerifierCookie = "zvk_desktop_login_verifier";
inline constexpr std::string_view kLoginDeniedScript =
    "window.dispatchEvent(new CustomEvent('zvk-desktop-login-denied'))";
inline constexpr std::string_view kLoginDecodeError = "error decoding response body";

inline constexpr std::size_t kLoginVerifierLength = 64;

struct DesktopLoginStartApiResponse {
  std::string login_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  std::string display_name;
  std::string platform;
};

struct DesktopLoginPollApiResponse {
  std::string status;
  std::optional<std::string> error;
};

struct DesktopLoginStartInfo {
  std::string loginCode;
  std::string verificationUri;
  std::string verificationUriComplete;
  std::uint64_t expiresIn = 0;
  std::uint64_t interval = 0;
  std::string displayName;
  std::string platform;
  bool browserOpened = false;
  std::optional<std::string> openError;
};

// 64 characters drawn uniformly from A-Z, a-z and 0-9 with the system's cryptographic random source.
std::string make_login_verifier();
// The SHA-256 digest of the verifier as 64 lower-case hexadecimal digits.
std::string login_verifier_hash(std::string_view verifier);

// {"display_name":...,"platform":...,"return_url":...,"verifier_hash":...}, compact.
std::string login_start_request_body(std::string_view verifier_hash);
// {"login_code":...,"verifier":...}, compact.
std::string login_poll_request_body(std::string_view login_code, std::string_view verifier);

// The strict readers: object (exact names, others skipped, none twice) or array form; the error is the
// reader's own sentence, which the callers do not show.
Result<DesktopLoginStartApiResponse> decode_login_start_answer(std::string_view body);
Result<DesktopLoginPollApiResponse> decode_login_poll_answer(std::string_view body);

// The page's answer, compact, members in declared order.
std::string encode_login_start_info(const DesktopLoginStartInfo& info);

}  // namespace zvk
