/*
 * Reads, writes and applies the restart history. decode parses JSON through RecordReader, and any
 * fault gives an empty history; encode writes the compact form. next_relaunch ties these together:
 * it loads the history, lets plan_relaunch prune and extend it, saves the kept list even when the
 * relaunch is suppressed, and returns the relaunch.
 */
#include "recovery/restart_history.h"

#include "recovery/recovery_intent.h"
#include "support/files.h"
#include "support/json_reader.h"
#include "support/record_reader.h"
#include "support/text.h"

namespace zvk {

RestartHistory decode_restart_history(std::string_view text) {
  // An empty history means the next crash is planned as attempt 1, not refused.
  if (!is_valid_utf8(text)) return {};
  auto json = read_json(text);
  if (!json) return {};
  RecordReader reader(*json, "struct RestartHistory", "struct RestartHistory with 1 element");
  RestartHistory history;
  history.restart_timestamps = reader.field<std::vector<std::uint64_t>>("restart_timestamps");
  // If finish reports a failure, the timestamps already read are dropped as well.
  if (!reader.finish()) return {};
  return history;
}

std::string encode_restart_history(const std::vector<std::uint64_t>& times) {
  std::string out = "{\"restart_timestamps\":[";
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(times[i]);
  }
  out += "]}";
  return out;
}

RestartHistory load_restart_history(const std::filesystem::path& path) {
  // A FIFO or device planted there is refused at once rather than waited on: the supervisor that reads
  // this after a crash still relaunches.
  auto text = read_file(path, kMaxRestartHistoryBytes);
  if (!text) return {};
  return decode_restart_history(*text);
}

Status save_restart_history(const std::filesystem::path& path, const std::vector<std::uint64_t>& times) {
  // Encoding a list of integers cannot fail here, so the serialize sentence has no path to it.
  if (auto saved = replace_recovery_file(path, encode_restart_history(times)); !saved) {
    return Error::caused("Unable to save desktop crash recovery history", saved.error());
  }
  return ok_status();
}

RelaunchPlan plan_relaunch(const std::vector<std::uint64_t>& times, std::uint64_t now) {
  // Clamping at 0 keeps the unsigned subtraction from wrapping when the clock reads below 600.
  const std::uint64_t oldest = now >= kRestartWindowSeconds ? now - kRestartWindowSeconds : 0;
  RelaunchPlan plan;
  for (std::uint64_t t : times) {
    // Times later than now, as after the clock moved back, are dropped as well as old ones; the
    // order is kept.
    if (t >= oldest && t <= now) plan.kept.push_back(t);
  }
  // When suppressed, now is not added, so the plan's kept list holds only the pruned times and its
  // relaunch stays empty.
  if (plan.kept.size() >= kMaxRestarts) return plan;
  plan.kept.push_back(now);
  const auto attempt = static_cast<std::uint32_t>(plan.kept.size());
  // Worked example: times {100,160} at now 300 give kept {100,160,300}, attempt 3, and a delay of
  // 1000 << 2 = 4000 ms. The attempt is at least 1 here, so the shift runs from 0 to 2.
  plan.relaunch = Relaunch{attempt, std::chrono::milliseconds(1000LL << (attempt - 1))};
  return plan;
}

Result<std::optional<Relaunch>> next_relaunch(const std::filesystem::path& history_path, std::uint64_t now) {
  RelaunchPlan plan = plan_relaunch(load_restart_history(history_path).restart_timestamps, now);
  // A failed save returns its error in place of the relaunch; a suppressed plan still saves the
  // pruned list, so stale times leave the file.
  ZVK_TRY(save_restart_history(history_path, plan.kept));
  return plan.relaunch;
}

}  // namespace zvk
