#include "engine/host/engine_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "support/console.h"

namespace zvk {
namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kPieceMax = kEngineLogLimit;

// Tells of a planted log once per engine folder: an engine restarted over and over would otherwise
// repeat the line at every start.
void report_once(const EngineLogReport& report, const std::filesystem::path& path, std::string_view what) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(path.string()).second) return;
  }
  std::string line = "ZVK Quorvel desktop engine log " + path.string() + " is " + std::string(what) +
                     "; it is left as it is and the engine's error stream is not logged.";
  if (report) return report(std::move(line));
  write_stderr_line(line);
}

// The log, never through a link, symbolic or hard (whose target would get the engine's lines and the
// log's mode), and never a FIFO or device, whose open could block or whose writes go elsewhere.
Fd open_log(const std::filesystem::path& path, const EngineLogReport& report) {
  Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!file) {
    // ENXIO: a FIFO that nobody reads; EISDIR: a folder.
    if (errno == ELOOP) report_once(report, path, "a symbolic link");
    if (errno == ENXIO || errno == EISDIR) report_once(report, path, "not a regular file");
    return file;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Fd();
  if (!S_ISREG(st.st_mode)) {
    report_once(report, path, "not a regular file");
    return Fd();
  }
  // A second name of another file, which would get the lines and the mode as a link's target would.
  if (st.st_nlink > 1) {
    report_once(report, path, "a hard link");
    return Fd();
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  // A log made by an earlier version may have other permissions; the engine's diagnostics are the user's.
  (void)::fchmod(file.get(), 0600);
  return file;
}

std::uint64_t current_length(const Fd& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool write_whole(const Fd& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class RotatingLog {
 public:
  RotatingLog(const std::filesystem::path& engine_dir, const EngineLogReport& report)
      : path_(engine_dir / kEngineLogName), previous_(engine_dir / kEngineLogPreviousName), report_(report) {
    file_ = open_log(path_, report_);
    if (file_) size_ = current_length(file_);
  }
  bool is_open() const { return file_.valid(); }

  // False when the log had to be given up (it could not be opened again after a rotation).
  bool write_line(std::string_view line) {
    if (size_ + line.size() > kEngineLogLimit) {
      const bool moved = std::rename(path_.c_str(), previous_.c_str()) == 0;
      Fd reopened = open_log(path_, report_);
      if (!reopened) return false;
      // A log that could not move aside (something planted at the previous log's name) starts over:
      // continued from a count of 0 it would grow by the limit at every rotation, without end.
      if (!moved && ::ftruncate(reopened.get(), 0) != 0) return false;
      file_ = std::move(reopened);
      size_ = 0;
    }
    if (write_whole(file_, line)) size_ += line.size();
    return true;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  const EngineLogReport& report_;
  Fd file_;
  std::uint64_t size_ = 0;
};

}  // namespace

void drain_engine_log(Fd log) {
  char buffer[kReadBuffer];
  for (;;) {
    ssize_t n = ::read(log.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void pump_engine_log(Fd log, const std::filesystem::path& engine_dir, const EngineLogReport& report) {
  RotatingLog file(engine_dir, report);
  if (!file.is_open()) return drain_engine_log(std::move(log));

  char buffer[kReadBuffer];
  std::string line;  // the current line, while it is longer than what one read gave; at most a piece
  for (;;) {
    ssize_t n = ::read(log.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // a read error: the stream did not end, so its unfinished line is not written
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      const std::size_t line_end = lf == std::string_view::npos ? chunk.size() : lf + 1;
      const std::size_t take = std::min(line_end, kPieceMax - line.size());
      const bool ends_line = lf != std::string_view::npos && take == line_end;
      std::string_view whole = chunk.substr(0, take);
      chunk.remove_prefix(take);
      if (!ends_line && line.size() + take < kPieceMax) {
        line.append(whole);
        break;
      }
      // A whole line, or a full piece of one too long for the log.
      if (!line.empty()) {
        line.append(whole);
        whole = line;
      }
      if (!file.write_line(whole)) return drain_engine_log(std::move(log));
      line.clear();
    }
  }
  // The end of the stream without a final line feed: the last bytes as they are.
  if (!line.empty()) (void)file.write_line(line);
}

}  // namespace zvk
