/*
 * Decodes the page's heartbeat ping, normalizes it and writes it into the shared watchdog record
 * under its lock, then answers with the record's view as JSON. Profile ids are trimmed, then blank
 * ones are dropped, then the rest are sorted and deduplicated. The route is trimmed and capped,
 * and becomes "/" when it is not a path. An armed ping with no ids left disarms, and a record that
 * is not armed loses its recovery history, so a later arming starts with no recent reload or
 * reload route.
 */
#include "client/watchdog/watchdog_ping.h"

#include <algorithm>

#include "client/state/sign_in_window.h"
#include "support/json_writer.h"
#include "support/record_reader.h"
#include "support/text.h"

namespace zvk {
namespace {

constexpr std::size_t kRouteCharacterLimit = 160;

std::string normalize_ping_route(std::string_view route) {
  std::string_view trimmed = trim_white_space(route);
  // A blank route, or one not starting with '/' such as a full URL, is stored as "/". For example,
  // " /trade/x " becomes "/trade/x".
  if (trimmed.empty() || trimmed.front() != '/') return "/";
  return std::string(prefix_scalar_values(trimmed, kRouteCharacterLimit));
}

std::vector<std::string> normalize_profile_ids(std::vector<std::string> ids) {
  normalize_watchdog_list(ids);
  // Sorting makes duplicates adjacent so std::unique can drop them. For example, [" b", "a", "b",
  // ""] trims to ["b", "a", "b", ""], loses the empty entry, sorts to ["a", "b", "b"] and ends as
  // ["a", "b"].
  std::sort(ids.begin(), ids.end());  // std::string compares bytes as unsigned chars
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Copies the part of the record the page sees. `available` keeps its default of true, and
// `visible`, `online` and the timestamps stay out of the answer.
DesktopRuntimeWatchdogState answer_of(const RuntimeWatchdogRecord& record) {
  DesktopRuntimeWatchdogState answer;
  // An unset or false `active` both answer false.
  answer.active = record.active == true;
  answer.profileIds = record.profileIds;
  answer.route = record.route;
  answer.reloadCount = record.reloadCount;
  answer.lastReloadRoute = record.lastReloadRoute;
  return answer;
}

}  // namespace

Result<DesktopRuntimeWatchdogPing> decode_watchdog_ping(const nlohmann::json& value) {
  RecordReader r(value, "struct DesktopRuntimeWatchdogPing",
                 "struct DesktopRuntimeWatchdogPing with 5 elements");
  DesktopRuntimeWatchdogPing ping;
  ping.active = r.field<std::optional<bool>>("active");
  ping.profileIds = r.field<std::vector<std::string>>("profileIds");
  ping.route = r.field<std::string>("route");
  ping.visible = r.field<bool>("visible");
  ping.online = r.field<bool>("online");
  // The ping is returned only when the reader's finish succeeds; otherwise its error becomes the
  // result.
  ZVK_TRY(r.finish());
  return ping;
}

void normalize_watchdog_list(std::vector<std::string>& texts) {
  for (std::string& text : texts)
    text = std::string(trim_white_space(text));
  std::erase_if(texts, [](const std::string& text) { return text.empty(); });
}

Result<DesktopRuntimeWatchdogState> desktop_runtime_watchdog_ping(DesktopState& state,
                                                                  const DesktopRuntimeWatchdogPing& ping,
                                                                  MonotonicInstant now) {
  std::vector<std::string> ids = normalize_profile_ids(ping.profileIds);
  std::string route = normalize_ping_route(ping.route);
  std::optional<bool> active = ping.active;
  // Only an explicit true is checked. True with no ids left becomes false, while false and unset
  // pass through as given.
  if (active == true) active = !ids.empty();

  // Kept ahead of taking the record lock, so a poisoned record cannot hold back this step.
  clear_sign_in_window_for_route(state, route);

  ZVK_TRY_ASSIGN(auto record, state.watchdog_record.lock_or(kWatchdogRecordUnavailable));
  record->active = active;
  record->profileIds = std::move(ids);
  record->route = std::move(route);
  record->visible = ping.visible;
  record->online = ping.online;
  record->lastHeartbeat = now;
  // A disarmed or unset record drops its last recovery and reload route but keeps reloadCount, so
  // the answer still reports past reloads.
  if (record->active != true) {
    record->lastRecovery.reset();
    record->lastReloadRoute.reset();
  }
  return answer_of(*record);
}

Result<std::string> encode_watchdog_state(const DesktopRuntimeWatchdogState& state) {
  return RecordWriter()
      .field("available", state.available)
      .field("active", state.active)
      .field("profileIds", state.profileIds)
      .field("route", state.route)
      .field("reloadCount", state.reloadCount)
      .field("lastReloadRoute", state.lastReloadRoute)
      .compact();
}

}  // namespace zvk
