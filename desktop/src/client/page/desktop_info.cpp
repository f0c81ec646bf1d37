/*
 * Gathers what the page is told about the desktop side and writes it as compact JSON. desktop_info
 * reads the saved settings for the last route, resolves the web origin and joins the cleaned route
 * onto it, then derives the API origin from that web origin. It asks the crash-supervisor slot
 * whether a supervisor is held, with a deadline six seconds ahead for an arming still under way.
 * The two crash-recovery values come from environment variables, and encode_desktop_info
 * serialises the result member by member.
 */
#include "client/page/desktop_info.h"

#include <chrono>

#include "client/page/origins.h"
#include "client/routes/routes.h"
#include "client/settings/settings_store.h"
#include "context/platform_identity.h"
#include "recovery/recovery.h"
#include "support/env.h"
#include "support/json_writer.h"

namespace zvk {
namespace {

// Longer than an arming's wait for its supervisor's confirmation (5 s).
constexpr std::chrono::seconds kArmingOutcomeWait{6};

}  // namespace

Result<DesktopInfo> desktop_info(DesktopState& state) {
  // A failure reading the settings or resolving the web origin becomes the whole call's failure,
  // so an invalid ZVK_DESKTOP_WEB_URL rejects info.get.
  ZVK_TRY_ASSIGN(DesktopSettings settings, read_desktop_settings(state));

  ZVK_TRY_ASSIGN(std::string web, resolve_web_url());
  // A remembered route that normalize_route rejects (blank, root, start page, sign-in) falls back
  // to "/trade", so webUrl always carries a path.
  std::string route = normalize_route(settings.lastRoute).value_or(std::string(kDefaultRoute));

  DesktopInfo info;
  info.available = true;
  info.platform = std::string(platform::kPlatformName);
  info.webUrl = join_url_path(web, route);
  info.apiUrl = resolve_api_url(web);
  // Asked while a supervisor is being armed (right after set-up), the answer is that arming's outcome.
  info.crashRecoveryAvailable = crash_supervisor_held_after_arming(
      state.crash_supervisor_slot, std::chrono::steady_clock::now() + kArmingOutcomeWait);
  info.recoveredFromCrash = read_recovered_from_crash();
  info.crashRecoveryAttempt = read_crash_recovery_attempt();
  return info;
}

Result<std::string> encode_desktop_info(const DesktopInfo& info) {
  return RecordWriter()
      .field("available", info.available)
      .field("platform", info.platform)
      .field("webUrl", info.webUrl)
      .field("apiUrl", info.apiUrl)
      .field("crashRecoveryAvailable", info.crashRecoveryAvailable)
      .field("recoveredFromCrash", info.recoveredFromCrash)
      .field("crashRecoveryAttempt", info.crashRecoveryAttempt)
      .compact();
}

bool read_recovered_from_crash() {
  std::optional<std::string> value = env_var(std::string(kRecoveredFromCrashVariable));
  // Any other value, such as "true" or "01", and an unset variable all count as false.
  return value && *value == "1";
}

std::optional<std::uint32_t> parse_crash_recovery_attempt(std::string_view text) {
  std::optional<std::uint32_t> attempt = parse_recovery_u32(text);
  // Comparing the optional to 0u is true only when it holds 0, so an unparsable text stays none
  // and "0" becomes none, keeping the field's never-0 rule.
  if (attempt == 0u) return std::nullopt;
  return attempt;
}

std::optional<std::uint32_t> read_crash_recovery_attempt() {
  std::optional<std::string> value = env_var(std::string(kCrashRecoveryAttemptVariable));
  if (!value) return std::nullopt;
  return parse_crash_recovery_attempt(*value);
}

}  // namespace zvk
