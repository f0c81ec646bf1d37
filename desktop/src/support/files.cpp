#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "support/console.h"
#include "support/crypto.h"
#include "support/env.h"
#include "support/fd.h"
#include "support/system_error.h"
#include "support/text.h"

namespace zvk {
namespace fs = std::filesystem;

namespace {

Error path_error(std::string_view action, const fs::path& path, int err) {
  return Error::caused(std::string(action) + " " + path.string(), describe_errno(err));
}

// One mutex per path, shared by every writer of that path in this process. Entries go away with their
// last user, so the registry stays as small as the set of files being written at once.
class PathLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    std::string key = (ec ? path : absolute).lexically_normal().string();
    std::lock_guard guard(mutex_);
    for (auto it = locks_.begin(); it != locks_.end();) {
      it = it->second.expired() ? locks_.erase(it) : std::next(it);
    }
    auto& slot = locks_[key];
    std::shared_ptr<std::mutex> m = slot.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      slot = m;
    }
    return m;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
  static PathLocks locks;
  return locks;
}

constexpr std::string_view kTempMark = "zvk-tmp-";

// The process start time in clock ticks since boot (field 22 of /proc/<pid>/stat), which tells a
// process from a later one that got the same pid. None when the process does not exist.
std::optional<std::uint64_t> process_start_ticks(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string_view stat(buf, static_cast<std::size_t>(n));
  // The command name in parentheses may hold anything, blanks and ")" too: fields follow the last ")".
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Field 3 (state) is the first after the name; the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::uint64_t ticks = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return ticks;
}

std::uint64_t own_start_ticks() {
  static const std::uint64_t ticks = process_start_ticks(::getpid()).value_or(0);
  return ticks;
}

std::string random_hex() {
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the random source the name stays unique in this process by the counter; O_EXCL catches
    // a clash with another process and the caller tries again.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = counter.fetch_add(1);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// "zvk-tmp-<pid>-<start ticks>-<16 hex digits>": the writer's identity, then the part that makes the
// name unique among its own writes.
std::string unique_part() {
  return std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(own_start_ticks()) + "-" +
         random_hex();
}

struct TempWriter {
  long pid = 0;
  std::uint64_t start = 0;
};

bool is_lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A number as std::to_string writes it: decimal digits only, without a sign or a leading zero.
template <typename T>
std::optional<T> written_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0') ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What a temporary file's name holds between the folder's prefix and its suffix, when it has both.
std::optional<std::string_view> temporary_body(std::string_view name, const OwnTemporaries& own) {
  if (name.size() <= own.prefix.size() + own.suffix.size() || !name.starts_with(own.prefix) ||
      !name.ends_with(own.suffix))
    return std::nullopt;
  return name.substr(own.prefix.size(), name.size() - own.prefix.size() - own.suffix.size());
}

bool names_own_file(std::string_view file, const OwnTemporaries& own) {
  return !file.empty() && own.is_own_file && own.is_own_file(file);
}

// The writer named by a temporary file's name, when the name is exactly what a write of one of the
// folder's own files makes: the prefix, the file's name, ".", the unique part, the suffix.
std::optional<TempWriter> temp_writer(std::string_view name, const OwnTemporaries& own) {
  auto body = temporary_body(name, own);
  if (!body) return std::nullopt;
  // The unique part holds no ".", so the last mark is where it begins.
  const std::string mark = "." + std::string(kTempMark);
  std::size_t at = body->rfind(mark);
  if (at == std::string_view::npos || !names_own_file(body->substr(0, at), own)) return std::nullopt;
  std::string_view fields = body->substr(at + mark.size());
  std::size_t first = fields.find('-');
  std::size_t second = first == std::string_view::npos ? first : fields.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto pid = written_number<long>(fields.substr(0, first));
  auto start = written_number<std::uint64_t>(fields.substr(first + 1, second - first - 1));
  if (!pid || *pid <= 0 || !start || !is_lower_hex(fields.substr(second + 1), 16)) return std::nullopt;
  return TempWriter{*pid, *start};
}

// A refusal of a planted file, printed once per path: the next start's reader is told again, but one
// process does not repeat it at every read.
void report_once(const fs::path& path, const Error& error) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  constexpr std::size_t kMostRemembered = 256;
  {
    std::lock_guard guard(mutex);
    if (reported.size() >= kMostRemembered || !reported.insert(path.string()).second) return;
  }
  write_stderr_line("ZVK Quorvel: " + error.sentence());
}

Result<fs::path> home_dir() {
  if (auto home = env_var("HOME"); home && !home->empty() && home->front() == '/') return fs::path(*home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return Error("the home folder is unknown");
}

Result<fs::path> app_dir(const char* variable, const char* fallback, std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos || identifier.find('\0') != std::string_view::npos) {
    return Error("Unable to resolve the application folder: the identifier is not a folder name");
  }
  fs::path base;
  if (auto value = env_var(variable); value && !value->empty() && value->front() == '/') {
    base = *value;
  } else {
    auto home = home_dir();
    if (!home) return Error::caused("Unable to resolve the application folder", home.error());
    base = *home / fallback;
  }
  fs::path dir = base / fs::path(std::string(identifier));
  if (auto made = create_dirs(dir, 0700); !made) return std::move(made).error();
  return dir;
}

Status fsync_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error(describe_errno(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return Error(describe_errno(errno));
  return ok_status();
}

}  // namespace

Result<fs::path> roaming_app_dir(std::string_view identifier) {
  return app_dir("XDG_CONFIG_HOME", ".config", identifier);
}

Result<fs::path> local_app_dir(std::string_view identifier) {
  return app_dir("XDG_DATA_HOME", ".local/share", identifier);
}

std::optional<fs::path> download_dir_of_user_dirs(std::string_view text, const fs::path& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::optional<fs::path> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim_any_of(text.substr(0, end), " \t\r");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      std::string_view rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
      found = rest.empty() ? home : home / fs::path(std::string(rest));
    } else if (value.starts_with("/")) {
      found = fs::path(std::string(value));
    }
  }
  if (found && found->lexically_normal() == home.lexically_normal()) return std::nullopt;
  return found;
}

Result<fs::path> user_download_dir() {
  auto home = home_dir();
  if (!home) return Error::caused("Unable to resolve the download folder", home.error());
  fs::path config = *home / ".config";
  if (auto value = env_var("XDG_CONFIG_HOME"); value && !value->empty() && value->front() == '/')
    config = *value;
  std::optional<fs::path> dir;
  // A user-dirs file is a few hundred bytes; a longer one is no such file.
  if (auto text = read_file_if_exists(config / "user-dirs.dirs", 64 * 1024); text && text->has_value())
    dir = download_dir_of_user_dirs(**text, *home);
  if (!dir) dir = *home / "Downloads";
  if (auto made = create_dirs(*dir, 0755); !made)
    return Error::caused("Unable to create the download folder", made.error());
  return *dir;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path, std::size_t max_bytes) {
  const std::string action = "Unable to read " + path.string();
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return path_error("Unable to read", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return path_error("Unable to read", path, errno);
  if (S_ISDIR(st.st_mode)) return path_error("Unable to read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    Error refused = Error::caused(action, "it is not a regular file");
    report_once(path, refused);
    return refused;
  }
  const std::string too_large = "the file is larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    Error refused = Error::caused(action, too_large);
    report_once(path, refused);
    return refused;
  }
  // The size is only where reading starts: a file that grows meanwhile is read up to the bound.
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error("Unable to read", path, errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) return Error::caused(action, too_large);
    content.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  auto content = read_file_if_exists(path, max_bytes);
  if (!content) return std::move(content).error();
  if (!content->has_value()) return path_error("Unable to read", path, ENOENT);
  return std::move(**content);
}

Status replace_file_atomically(const fs::path& path, std::string_view contents) {
  return replace_file_atomically(path, contents, "." + path.filename().string() + ".", ".tmp");
}

Status replace_file_atomically(const fs::path& path, std::string_view contents, std::string_view temp_prefix,
                               std::string_view temp_suffix) {
  const std::string action = "Unable to write " + path.string();
  if (!path.has_filename()) return Error::caused(action, "the path names no file");
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  auto lock = path_locks().lock_for(path);
  std::lock_guard guard(*lock);

  fs::path temp;
  Fd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temp = dir / (std::string(temp_prefix) + unique_part() + std::string(temp_suffix));
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return Error::caused(action, describe_errno(errno));
  }
  if (!fd) return Error::caused(action, describe_errno(EEXIST));

  auto fail = [&](std::string cause) {
    fd.reset();
    ::unlink(temp.c_str());
    return Error::caused(action, cause);
  };
  if (auto written = write_all(fd.get(), contents); !written) return fail(written.error().sentence());
  if (::fsync(fd.get()) != 0) return fail(describe_errno(errno));
  if (::close(fd.release()) != 0) return fail(describe_errno(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(describe_errno(errno));
  if (auto synced = fsync_dir(dir); !synced) return Error::caused(action, synced.error());
  return ok_status();
}

bool is_abandoned_temporary_name(std::string_view name, const OwnTemporaries& own) {
  auto writer = temp_writer(name, own);
  if (!writer) return false;
  // A pid past the system's range names no process; one that runs is the writer only when it started
  // when the name says.
  auto start = process_start_ticks(writer->pid);
  if (start) return *start != writer->start;
  return ::kill(static_cast<pid_t>(writer->pid), 0) != 0 && errno == ESRCH;
}

namespace {

// The name earlier clients gave these files: the prefix, the file's name, "." and 16 hex digits, the
// suffix. It does not name its writer; a write holds its file for the time of one write, so one this old
// has none.
constexpr std::chrono::minutes kUnnamedWriterAge{10};

bool is_unnamed_writer_temporary_name(std::string_view name, const OwnTemporaries& own) {
  constexpr std::size_t kHex = 16;
  auto body = temporary_body(name, own);
  if (!body || body->size() < kHex + 2 || (*body)[body->size() - kHex - 1] != '.') return false;
  return is_lower_hex(body->substr(body->size() - kHex), kHex) &&
         names_own_file(body->substr(0, body->size() - kHex - 1), own);
}

}  // namespace

std::size_t remove_abandoned_temporaries(const fs::path& folder, const OwnTemporaries& own) {
  // Opened without following a link, and entries removed relative to it, so that a link in place of
  // the folder never leads the removals elsewhere.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return 0;
  Fd listing(::dup(fd.get()));
  if (!listing) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
  if (!dir) return 0;
  (void)listing.release();  // owned by `dir` from here on
  struct Doomed {
    std::string name;
    bool unnamed;
  };
  std::vector<Doomed> doomed;
  // A folder holds a handful of these; the bound keeps a folder flooded with names from costing more.
  constexpr std::size_t kMostPerFolder = 100000;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (doomed.size() >= kMostPerFolder) break;
    std::string_view name = entry->d_name;
    if (is_abandoned_temporary_name(name, own))
      doomed.push_back({std::string(name), false});
    else if (is_unnamed_writer_temporary_name(name, own))
      doomed.push_back({std::string(name), true});
  }
  const auto oldest_unnamed = std::chrono::system_clock::now() - kUnnamedWriterAge;
  std::size_t removed = 0;
  for (const Doomed& file : doomed) {
    struct stat st {};
    if (::fstatat(fd.get(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (file.unnamed && std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > oldest_unnamed) continue;
    if (::unlinkat(fd.get(), file.name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Status append_file(const fs::path& path, std::string_view contents) {
  auto lock = path_locks().lock_for(path);
  std::lock_guard guard(*lock);
  const std::string action = "Unable to append to " + path.string();
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               0666));
  if (!fd) {
    const int err = errno;
    Error failed = Error::caused(action, err == ELOOP ? "it is a symbolic link" : describe_errno(err));
    // ENXIO: a FIFO that nobody reads.
    if (err == ELOOP || err == ENXIO) report_once(path, failed);
    return failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return path_error("Unable to append to", path, errno);
  if (!S_ISREG(st.st_mode)) {
    Error refused = Error::caused(action, "it is not a regular file");
    report_once(path, refused);
    return refused;
  }
  // A second name of another file, which would get the lines as a link's target would.
  if (st.st_nlink > 1) {
    Error refused = Error::caused(action, "it is a hard link");
    report_once(path, refused);
    return refused;
  }
  if (auto written = write_all(fd.get(), contents); !written) return Error::caused(action, written.error());
  return ok_status();
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_error("Unable to remove", path, errno);
  return ok_status();
}

Result<bool> move_file_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return path_error("Unable to move", from, errno);
  // A file system without the no-replace rename: a second name, which cannot take one in use, then
  // the first name goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return path_error("Unable to move", from, errno);
  }
  if (::unlink(from.c_str()) != 0) return path_error("Unable to move", from, errno);
  return true;
}

Status rename_file(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return path_error("Unable to rename", from, errno);
  if (S_ISDIR(st.st_mode)) return Error::caused("Unable to rename " + from.string(), "it is a folder");
  if (::rename(from.c_str(), to.c_str()) != 0) return path_error("Unable to rename", from, errno);
  return ok_status();
}

Status create_dirs(const fs::path& path, unsigned mode) {
  fs::path partial;
  for (const auto& part : path.lexically_normal()) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return path_error("Unable to create the folder", partial, err);
  }
  return ok_status();
}

}  // namespace zvk
