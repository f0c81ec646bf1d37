#include "support/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "support/crypto.h"
#include "support/env.h"
#include "support/fd.h"
#include "support/system_error.h"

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

std::string unique_suffix() {
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the random source the name stays unique in this process by the counter; O_EXCL catches
    // a clash with another process and the caller tries again.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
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

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return path_error("Unable to read", path, errno);
  }
  auto content = read_all(fd.get());
  if (!content) return Error::caused("Unable to read " + path.string(), content.error());
  return std::optional<std::string>(std::move(content).value());
}

Result<std::string> read_file(const fs::path& path) {
  auto content = read_file_if_exists(path);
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
    temp = dir / (std::string(temp_prefix) + unique_suffix() + std::string(temp_suffix));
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

Status append_file(const fs::path& path, std::string_view contents) {
  auto lock = path_locks().lock_for(path);
  std::lock_guard guard(*lock);
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return path_error("Unable to append to", path, errno);
  if (auto written = write_all(fd.get(), contents); !written) {
    return Error::caused("Unable to append to " + path.string(), written.error());
  }
  return ok_status();
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return path_error("Unable to remove", path, errno);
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
