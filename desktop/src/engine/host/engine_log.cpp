#include "engine/host/engine_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace zvk {
namespace {

constexpr std::size_t kReadBuffer = 8192;

Fd open_log(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // A log made by an earlier version may have other permissions; the engine's diagnostics are the user's.
  if (file) (void)::fchmod(file.get(), 0600);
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
  explicit RotatingLog(const std::filesystem::path& engine_dir)
      : path_(engine_dir / kEngineLogName), previous_(engine_dir / kEngineLogPreviousName) {
    file_ = open_log(path_);
    if (file_) size_ = current_length(file_);
  }
  bool is_open() const { return file_.valid(); }

  // False when the log had to be given up (it could not be opened again after a rotation).
  bool write_line(std::string_view line) {
    if (size_ + line.size() > kEngineLogLimit) {
      // A failed rename leaves the old file, which is opened again and continued from a count of 0.
      (void)std::rename(path_.c_str(), previous_.c_str());
      Fd reopened = open_log(path_);
      if (!reopened) return false;
      file_ = std::move(reopened);
      size_ = 0;
    }
    if (write_whole(file_, line)) size_ += line.size();
    return true;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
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

void pump_engine_log(Fd log, const std::filesystem::path& engine_dir) {
  RotatingLog file(engine_dir);
  if (!file.is_open()) return drain_engine_log(std::move(log));

  char buffer[kReadBuffer];
  std::string line;  // the current line, while it is longer than what one read gave
  for (;;) {
    ssize_t n = ::read(log.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      std::string_view whole = chunk.substr(0, lf + 1);
      if (!line.empty()) {
        line.append(whole);
        whole = line;
      }
      if (!file.write_line(whole)) return drain_engine_log(std::move(log));
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  // The end of the stream without a final line feed: the last bytes as they are.
  if (!line.empty()) (void)file.write_line(line);
}

}  // namespace zvk
