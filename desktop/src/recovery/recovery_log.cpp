/*
 * Builds the crash supervisor's event texts as key=value words and appends each one as a
 * timestamped line, rotating the log first when it is too large. Events that carry free text, such
 * as an error sentence, pass through flatten_log_text, so each event stays on one line.
 */
#include "recovery/recovery_log.h"

#include <system_error>

#include "recovery/restart_history.h"
#include "support/files.h"

namespace zvk {

namespace fs = std::filesystem;

std::string supervisor_started_event(std::uint32_t parent_pid) {
  return "event=supervisor_started parent_pid=" + std::to_string(parent_pid);
}

// For example, crash_detected_event(2, 2000) gives "event=crash_detected recovery_attempt=2
// delay_ms=2000".
std::string crash_detected_event(std::uint32_t attempt, std::int64_t delay_ms) {
  return "event=crash_detected recovery_attempt=" + std::to_string(attempt) +
         " delay_ms=" + std::to_string(delay_ms);
}

std::string relaunch_started_event(std::uint32_t attempt) {
  return "event=relaunch_started recovery_attempt=" + std::to_string(attempt);
}

std::string relaunch_failed_event(std::uint32_t attempt) {
  return "event=relaunch_failed recovery_attempt=" + std::to_string(attempt);
}

std::string crash_loop_suppressed_event() {
  // The logged limits are the restart policy's own constants, so the line stays in step with
  // plan_relaunch.
  return "event=crash_loop_suppressed max_restarts=" + std::to_string(kMaxRestarts) +
         " window_seconds=" + std::to_string(kRestartWindowSeconds);
}

std::string supervisor_failed_event(std::string_view error) {
  return "event=supervisor_failed error=" + flatten_log_text(error);
}

std::string flatten_log_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

fs::path previous_log_path(const fs::path& log_path) {
  fs::path previous = log_path;
  // "crash-recovery.log" becomes "crash-recovery.log.previous"; a path with no extension gets
  // ".log.previous" added.
  previous.replace_extension("log.previous");
  return previous;
}

void append_recovery_log(const fs::path& log_path, std::string_view event, const Clock& clock) {
  std::error_code ec;
  // Only the log itself rotates: a link or special file planted in its place is left as it is, and the
  // append refuses it (append_file never follows a link).
  const fs::file_status status = fs::symlink_status(log_path, ec);
  // symlink_status does not follow a link, so a link, a missing file or any error gives size 0 and
  // no rotation.
  const std::uintmax_t size = !ec && fs::is_regular_file(status) ? fs::file_size(log_path, ec) : 0;
  // Rotates at 262,144 bytes or more. A failed remove, for instance when there is no previous
  // file, is ignored, and if the rename fails the line is still appended to the full log.
  if (!ec && size > kRecoveryLogRotateAbove) {
    const fs::path previous = previous_log_path(log_path);
    fs::remove(previous, ec);
    fs::rename(log_path, previous, ec);
  }
  // The clock is read once for each line, and the event text follows the timestamp unchanged.
  std::string line = "timestamp=" + std::to_string(clock.unix_seconds()) + " ";
  line.append(event).append("\n");
  (void)append_file(log_path, line);
}

}  // namespace zvk
