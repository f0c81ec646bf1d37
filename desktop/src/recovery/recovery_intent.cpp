/*
 * Maps the four intents to and from their words and reads and writes the intent file. Every write
 * goes through replace_recovery_file, which hands replace_file_atomically a temporary named after
 * the target, so a reader sees a whole word. load_recovery_intent accepts only an exact word after
 * trimming; any read, UTF-8 or word failure is an error, and the watch treats that the same as an
 * intent other than "armed".
 */
#include "recovery/recovery_intent.h"

#include "support/files.h"
#include "support/text.h"

namespace zvk {

std::string_view recovery_intent_word(RecoveryIntent intent) {
  switch (intent) {
    case RecoveryIntent::Armed:
      return "armed";
    case RecoveryIntent::CleanExit:
      return "clean_exit";
    case RecoveryIntent::Restart:
      return "restart";
    case RecoveryIntent::UpdateHandoff:
      return "update_handoff";
  }
  // Reached only for a value outside the four enumerators, which then reads as "armed".
  return "armed";
}

std::optional<RecoveryIntent> recovery_intent_from_word(std::string_view word) {
  // Each word is checked against recovery_intent_word, so the two directions share one table of
  // words.
  for (RecoveryIntent intent : {RecoveryIntent::Armed, RecoveryIntent::CleanExit, RecoveryIntent::Restart,
                                RecoveryIntent::UpdateHandoff}) {
    if (word == recovery_intent_word(intent)) return intent;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kTemporaryPrefix = "intent-tmp-";
constexpr std::string_view kTemporarySuffix = ".state";

}  // namespace

Status replace_recovery_file(const std::filesystem::path& path, std::string_view contents) {
  // For a target named x.state the temporary begins "intent-tmp-x.state." and ends ".state";
  // replace_file_atomically fills in the middle.
  return replace_file_atomically(
      path, contents, std::string(kTemporaryPrefix) + path.filename().string() + ".", kTemporarySuffix);
}

OwnTemporaries recovery_file_temporaries(std::function<bool(std::string_view)> is_own_file) {
  return {std::string(kTemporaryPrefix), std::string(kTemporarySuffix), std::move(is_own_file)};
}

Status write_intent_file(const std::filesystem::path& path, RecoveryIntent intent) {
  std::string contents(recovery_intent_word(intent));
  contents += '\n';
  if (auto written = replace_recovery_file(path, contents); !written) {
    return Error::caused("Unable to update desktop crash recovery intent", written.error());
  }
  return ok_status();
}

Result<RecoveryIntent> load_recovery_intent(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxIntentFileBytes);
  if (!text) return Error::caused("Unable to read recovery intent", text.error());
  if (!is_valid_utf8(*text))
    return Error::caused("Unable to read recovery intent", "the file is not valid UTF-8");
  // Trimming lets the line feed that write_intent_file adds still match, as "armed\n" becomes
  // "armed".
  if (auto intent = recovery_intent_from_word(trim_white_space(*text))) return *intent;
  return Error("Recovery intent is invalid");
}

}  // namespace zvk
