#include "shell/plugins/updater/installer_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/system_error.h"

namespace zvk::shell {
namespace {

namespace fs = std::filesystem;

// mkdtemp's six characters.
constexpr std::size_t kUniqueChars = 6;
// A folder made may be taken for an abandoned one by another client's start before it is locked;
// another one is made then.
constexpr int kFolderAttempts = 4;
// The temporary folder holds a handful of these; the bound keeps a folder flooded with names from
// costing more.
constexpr std::size_t kMostNames = 100000;

bool is_installer_folder_name(std::string_view name) {
  if (name.size() != kInstallerFolderPrefix.size() + kUniqueChars ||
      !name.starts_with(kInstallerFolderPrefix))
    return false;
  const std::string_view unique = name.substr(kInstallerFolderPrefix.size());
  return std::all_of(unique.begin(), unique.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The names in the folder open as `fd` but "." and "..", at most `most` of them; none when it cannot
// be listed.
std::optional<std::vector<std::string>> names_in(int fd, std::size_t most) {
  Fd listing(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
  if (!dir) return std::nullopt;
  (void)listing.release();  // owned by `dir` from here on
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() >= most) break;
    names.emplace_back(name);
  }
  return names;
}

// Whether the folder open as `fd` is one this user's install made and nobody holds: then it stays
// locked by the caller's descriptor until that is closed.
bool is_abandoned(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700)
    return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  // Two names are more than an install writes; one must be its installer, a regular file.
  auto names = names_in(fd, 2);
  if (!names || names->size() > 1) return false;
  if (names->empty()) return true;
  struct stat file {};
  return (*names)[0] == kInstallerName &&
         ::fstatat(fd, (*names)[0].c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode);
}

// A folder just made, opened and locked; none when another client's start removed it meanwhile.
Result<std::optional<Fd>> lock_new_folder(const std::string& path) {
  Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOENT) return std::optional<Fd>();
    const int err = errno;
    (void)::rmdir(path.c_str());
    return Error::caused("the installer folder could not be made", describe_errno(err));
  }
  // Held by a start that is removing it, or removed already (a removed folder has no links). On a file
  // system without locks the folder is used without one, and no start takes it for abandoned.
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::optional<Fd>();
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || st.st_nlink == 0) return std::optional<Fd>();
  return std::optional<Fd>(std::move(folder));
}

}  // namespace

fs::path installer_temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

Result<PrivateInstaller> write_private_installer(std::string_view bytes) {
  const fs::path base = installer_temp_folder();
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    std::string pattern = (base / (std::string(kInstallerFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return Error::caused("the installer folder could not be made", describe_errno(errno));
    ZVK_TRY_ASSIGN(std::optional<Fd> folder, lock_new_folder(pattern));
    if (!folder) continue;
    PrivateInstaller installer{fs::path(pattern) / kInstallerName, std::move(*folder)};
    const auto fail = [&](int err) {
      remove_private_installer(installer);
      return Error::caused("the installer could not be written", describe_errno(err));
    };
    const std::string name(kInstallerName);
    Fd fd(::openat(installer.folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   0700));
    if (!fd) return fail(errno);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(n < 0 ? errno : EIO);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    return installer;
  }
  return Error("the installer folder could not be made: it was removed while it was made");
}

void remove_private_installer(const PrivateInstaller& installer) {
  std::error_code ec;
  fs::remove_all(installer.path.parent_path(), ec);
}

std::size_t remove_abandoned_installer_folders(const fs::path& temp_folder) {
  Fd base(::open(temp_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return 0;
  auto names = names_in(base.get(), kMostNames);
  if (!names) return 0;
  std::size_t removed = 0;
  const std::string installer(kInstallerName);
  for (const std::string& name : *names) {
    if (!is_installer_folder_name(name)) continue;
    Fd folder(::openat(base.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || !is_abandoned(folder.get())) continue;
    if (::unlinkat(folder.get(), installer.c_str(), 0) != 0 && errno != ENOENT) continue;
    if (::unlinkat(base.get(), name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

}  // namespace zvk::shell
