/*
 * Turns a server's suggested name into a file name for the download folder and moves the finished
 * partial file there. safe_download_name strips the path, control characters and leading dots and
 * white space, and when the name is still over 255 bytes, fit cuts the stem at a character
 * boundary so the extension stays. numbered_download_name uses the same fit to add " (n)", and
 * place_download tries the numbered names in turn until a move that never replaces succeeds.
 */
#include "shell/download_files.h"

#include "support/files.h"
#include "support/text.h"

namespace zvk::shell {
namespace {

// The longest file name the file systems take.
constexpr std::size_t kMaxNameBytes = 255;

// The text cut to at most `max_bytes`, never inside a character.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // A byte of the form 10xxxxxx continues a character, so stepping back past such bytes puts the
  // cut before the lead byte; a two-byte character at bytes 254 and 255 goes whole, leaving 254
  // bytes. text[max_bytes] exists because the text is longer.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_control(char32_t c) {
  // The C0 controls, DEL and the C1 controls.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The name's stem and its last extension (".csv"); a name that is only an extension has none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// `stem` + `middle` + `extension` within the byte limit: the stem gives way, then the extension.
std::string fit(std::string_view stem, std::string_view middle, std::string_view extension) {
  // When the extension and middle alone fill the limit, the extension is dropped; otherwise a
  // 300-byte stem with " (2)" and ".csv" keeps 255 - 4 - 4 = 247 bytes of stem.
  if (extension.size() + middle.size() >= kMaxNameBytes) extension = {};
  const std::size_t room = kMaxNameBytes - extension.size() - middle.size();
  std::string name(cut_at_character(stem, room));
  name.append(middle).append(extension);
  return name;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  // Only whole characters that are no control characters; stray bytes go too.
  std::string kept;
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t length = utf8_sequence_length(suggested, i);
    // A length of 0 marks a byte that starts no whole character; it is dropped and the scan moves
    // on by one byte.
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string_view sequence = suggested.substr(i, length);
    if (!is_control(decode(sequence))) kept.append(sequence);
    i += length;
  }
  std::string_view name = trim_white_space(kept);
  // Each dot goes with the white space after it, so ". .report" becomes ".report" and then
  // "report".
  while (!name.empty() && name.front() == '.')
    name = trim_white_space_start(name.substr(1));
  if (name.empty()) return "download";
  if (name.size() <= kMaxNameBytes) return std::string(name);
  auto [stem, extension] = split_extension(name);
  // An extension over 32 bytes is not kept, and the name is then cut like a name without an
  // extension.
  return fit(stem, {}, extension.size() <= 32 ? extension : std::string_view());
}

std::string numbered_download_name(std::string_view name, unsigned number) {
  if (number == 0) return std::string(name);
  auto [stem, extension] = split_extension(name);
  return fit(stem, " (" + std::to_string(number) + ")", extension);
}

std::string partial_download_name(std::string_view unique) {
  return ".zvk-download-" + std::string(unique) + ".part";
}

Result<std::filesystem::path> place_download(const std::filesystem::path& partial,
                                             const std::filesystem::path& folder, std::string_view name) {
  for (unsigned number = 0; number <= kMaxDownloadNameNumber; ++number) {
    std::filesystem::path candidate = folder / numbered_download_name(name, number);
    auto moved = move_file_without_replacing(partial, candidate);
    if (!moved) return Error::caused("Unable to save the download", moved.error());
    // moved holds false when the candidate is taken, and the loop then tries the next number, up
    // to 1000 names in all.
    if (*moved) return candidate;
  }
  return Error::caused("Unable to save the download",
                       "every name from " + numbered_download_name(name, 0) + " to " +
                           numbered_download_name(name, kMaxDownloadNameNumber) + " is taken");
}

}  // namespace zvk::shell
