#pragma once

// Where a download of a web view is saved: its names and its one move into place. The bytes arrive in a
// partial file of a name of its own; only a finished download takes its final name, and that name is
// one that nothing had: a download never replaces or removes a file of the user's.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk::shell {

// What a page started downloading: the request's URL and whether the top frame's document (not a
// sub-frame's) was to be its response.
struct DownloadRequest {
  std::string url;
  bool top_frame = false;
};

// The server's suggested name as a name of a file in the download folder: its last path part (after
// the last "/" or "\"), without control characters, without white space and dots at its start (no
// hidden file, no "." or ".."), at most 255 bytes (cut before the extension, at a character's
// boundary); "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The name's `number`-th alternative: the name itself for 0, else "report (1).csv", "report (2).csv"...
// (the number before the last extension; a name without one, or of only an extension, ends with it).
std::string numbered_download_name(std::string_view name, unsigned number);

// The partial file's name: hidden, and unique through `unique`.
std::string partial_download_name(std::string_view unique);

// How many alternatives of a name are tried before the save fails.
inline constexpr unsigned kMaxDownloadNameNumber = 999;

// Moves the finished partial file into `folder` under the first of the name's alternatives that nothing
// has, and gives its path. When none is free, or the move fails: "Unable to save the download: " and
// the cause; the partial file stays for the caller to remove.
Result<std::filesystem::path> place_download(const std::filesystem::path& partial,
                                             const std::filesystem::path& folder, std::string_view name);

}  // namespace zvk::shell
