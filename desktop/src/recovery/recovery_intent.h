#pragma once

// The intent file: one word and a line feed that says why the client's process is about to end, so that
// its crash supervisor tells a crash (the process ended while the word is still "armed") from a quit, a
// restart by the shell or an update hand-off.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "support/files.h"
#include "support/result.h"

namespace zvk {

enum class RecoveryIntent { Armed, CleanExit, Restart, UpdateHandoff };

// "armed", "clean_exit", "restart", "update_handoff".
std::string_view recovery_intent_word(RecoveryIntent intent);
// The intent of an exact word (case-sensitive), none for any other text.
std::optional<RecoveryIntent> recovery_intent_from_word(std::string_view word);

// The word and a line feed, as the whole file. The file is replaced in one step (a temporary file in
// the same folder, renamed over it), so a reader finds the old word or the new one, never a torn file.
// Failure: "Unable to update desktop crash recovery intent: " and the cause.
Status write_intent_file(const std::filesystem::path& path, RecoveryIntent intent);

// The longest word and blanks around it; a longer file is unreadable.
inline constexpr std::size_t kMaxIntentFileBytes = 4096;

// Reads the whole file as UTF-8; the word, trimmed of white space, must be one of the four. A FIFO or
// device planted there is unreadable, never waited on.
// "Unable to read recovery intent: " and the cause; "Recovery intent is invalid".
Result<RecoveryIntent> load_recovery_intent(const std::filesystem::path& path);

// A temporary file of the crash-recovery folder is named like an intent or ready record ("intent-",
// ".state"), so that the pruning at arming removes one that a killed writer left behind; its writer's
// pid and start are in the name too, so remove_abandoned_temporaries removes it as soon as that writer
// has ended.
Status replace_recovery_file(const std::filesystem::path& path, std::string_view contents);
// The temporary files replace_recovery_file makes for the files that `is_own_file` names.
OwnTemporaries recovery_file_temporaries(std::function<bool(std::string_view)> is_own_file);

}  // namespace zvk
