#pragma once

// The restart history ("restart-history.json"): the times of recent relaunches, carried from one
// supervisor to the next, and the relaunch policy built on it: at most 3 relaunches within 600 s, after
// 1 s, 2 s and 4 s.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zvk {

inline constexpr std::size_t kMaxRestarts = 3;
inline constexpr std::uint64_t kRestartWindowSeconds = 600;

struct RestartHistory {
  std::vector<std::uint64_t> restart_timestamps;  // Unix seconds, oldest first
};

// {"restart_timestamps":[...]} or the one-element array form; anything else, including text that is
// not UTF-8 or trailing bytes other than white space, is an empty history.
RestartHistory decode_restart_history(std::string_view text);
// The compact form, e.g. {"restart_timestamps":[100,160]}.
std::string encode_restart_history(const std::vector<std::uint64_t>& times);

// A few timestamps take a few dozen bytes; a longer file is unreadable.
inline constexpr std::size_t kMaxRestartHistoryBytes = 64 * 1024;

// A missing or unreadable file (a FIFO or device planted there too) is an empty history.
RestartHistory load_restart_history(const std::filesystem::path& path);
// Replaces the file whole (see replace_recovery_file). "Unable to save desktop crash recovery history: "
// and the cause.
Status save_restart_history(const std::filesystem::path& path, const std::vector<std::uint64_t>& times);

struct Relaunch {
  std::uint32_t attempt = 0;  // 1, 2 or 3
  std::chrono::milliseconds delay{0};
  friend bool operator==(const Relaunch&, const Relaunch&) = default;
};

struct RelaunchPlan {
  std::vector<std::uint64_t> kept;   // the history to save
  std::optional<Relaunch> relaunch;  // none: suppressed
};

// The policy on a given clock: keeps the times t with now - 600 <= t <= now; with 3 or more left the
// relaunch is suppressed, else now is added and attempt n waits 2^(n-1) s.
RelaunchPlan plan_relaunch(const std::vector<std::uint64_t>& times, std::uint64_t now);

// Reads the history, plans and saves: the relaunch to make, none when suppressed, or the save's error.
Result<std::optional<Relaunch>> next_relaunch(const std::filesystem::path& history_path, std::uint64_t now);

}  // namespace zvk
