#pragma once

// What the page learns of the desktop side: where the web application is, the API origin and whether
// crash recovery is armed or brought this client back. Served to the start page (desktop_bootstrap) and
// to the bridge's info.get (desktop_info) alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/state/desktop_state.h"
#include "support/result.h"

namespace zvk {

// kRecoveredFromCrashVariable and kCrashRecoveryAttemptVariable, which the crash supervisor sets for a
// client it relaunched after a crash, come with the state's recovery header.

struct DesktopInfo {
  bool available = true;
  std::string platform;
  std::string webUrl;
  std::optional<std::string> apiUrl;
  bool crashRecoveryAvailable = false;
  bool recoveredFromCrash = false;
  std::optional<std::uint32_t> crashRecoveryAttempt;  // never 0

  friend bool operator==(const DesktopInfo&, const DesktopInfo&) = default;
};

// Reads the settings and the crash-supervisor slot one after the other (never both locks at once) and
// the environment; changes nothing.
Result<DesktopInfo> desktop_info(DesktopState& state);

// The compact JSON object, members in declared order, absent values as null. It fails only for a text
// that is not UTF-8, which the origins never are.
Result<std::string> encode_desktop_info(const DesktopInfo& info);

// True only for the exact value "1".
bool read_recovered_from_crash();

// An optional "+", then decimal digits only, within 32 bits and not 0; else none. The supervisor reads
// its parent pid with the same reader.
std::optional<std::uint32_t> read_crash_recovery_attempt();
std::optional<std::uint32_t> parse_crash_recovery_attempt(std::string_view text);

}  // namespace zvk
