#include "engine/bundle/engine_bundle_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bundle/engine_manifest_fetch.h"
#include "engine/bundle/engine_resource.h"
#include "support/crypto.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/system_error.h"
#include "support/url.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;

Error io_error(std::string_view action, const fs::path& path, int err) {
  return Error::caused(std::string(action) + " " + path.string(), describe_errno(err));
}

// The module URL: the file name resolved against the manifest's URL, in place of "manifest.json".
Result<std::string> module_url(const EngineHost& host, const Manifest& manifest) {
  ZVK_TRY_ASSIGN(std::string manifest_url, engine_manifest_url(host.web_url()));
  auto base = Url::parse(manifest_url);
  auto url = base ? Url::parse(manifest.file, &*base) : std::nullopt;
  if (!url) return Error("the engine's file name does not give a valid URL");
  return url->href();
}

// The downloaded module, checked against the manifest before anything is written.
Result<std::string> download_module(EngineHost& host, const Manifest& manifest) {
  ZVK_TRY_ASSIGN(std::string url, module_url(host, manifest));
  if (!host.signature_required() && manifest.bytes > kUnsignedEngineMaxBytes)
    return Error(std::string(kUnsignedEngineTooLarge));
  // One byte beyond the declared length is enough to tell that a body is too long.
  EngineResourceLimits limits{host.options().fetch_timeout, std::nullopt};
  limits.max_bytes = manifest.bytes < std::numeric_limits<std::size_t>::max()
                         ? static_cast<std::size_t>(manifest.bytes) + 1
                         : std::numeric_limits<std::size_t>::max();
  ZVK_TRY_ASSIGN(EngineResource resource, fetch_engine_resource(url, limits));
  if (std::holds_alternative<EngineResourceNotFound>(resource))
    return Error(std::string(kEngineNoLongerServed));
  auto& body = std::get<EngineResourceBody>(resource);
  if (body.cut || body.bytes.size() != manifest.bytes) return Error(std::string(kEngineDoesNotMatch));
  if (sha256_hex(body.bytes) != manifest.sha256) return Error(std::string(kEngineDoesNotMatch));
  return std::move(body.bytes);
}

// The ".partial" file of a module: the target's name with that extension.
fs::path partial_path(const fs::path& target) {
  fs::path partial = target;
  partial.replace_extension(kPartialExtension);
  return partial;
}

// Whether `name` is the ".partial" file of a module: the module's prefix, 16 lowercase hexadecimal
// digits, ".partial", and nothing else.
bool is_partial_name(std::string_view name) {
  constexpr std::size_t kDigits = 16;
  if (name.size() != kBundleFilePrefix.size() + kDigits + kPartialExtension.size() ||
      !name.starts_with(kBundleFilePrefix) || !name.ends_with(kPartialExtension))
    return false;
  const std::string_view digits = name.substr(kBundleFilePrefix.size(), kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The whole module into the new file, on the disk, and the file closed.
Status fill_partial(Fd fd, const fs::path& partial, std::string_view module) {
  if (auto written = write_all(fd.get(), module); !written)
    return Error::caused("Unable to write " + partial.string(), written.error());
  if (::fsync(fd.get()) != 0) return io_error("Unable to write", partial, errno);
  if (::close(fd.release()) != 0) return io_error("Unable to write", partial, errno);
  return ok_status();
}

// The module goes to "<name>.partial" first, then is renamed over the target, so the target is never
// seen half-written. A write that fails removes its ".partial": left behind, its bytes would take the
// room that the next version needs on a full disk.
Status write_module(const fs::path& target, std::string_view module) {
  const fs::path bundles = target.parent_path();
  ZVK_TRY(create_dirs(bundles, 0700));
  const fs::path partial = partial_path(target);
  // A file left by an interrupted install goes first; the new one is made afresh and never through a
  // link, which would have the download overwrite whatever the link points at.
  if (::unlink(partial.c_str()) != 0 && errno != ENOENT) return io_error("Unable to write", partial, errno);
  Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io_error("Unable to write", partial, errno);
  // Made by this write with O_EXCL, under `bundle_lock`: the file of that name is this write's own.
  Status written = fill_partial(std::move(fd), partial, module);
  if (written && ::rename(partial.c_str(), target.c_str()) != 0)
    written = io_error("Unable to rename", partial, errno);
  if (!written) {
    (void)::unlink(partial.c_str());
    return written;
  }
  Fd dir(::open(bundles.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
  return ok_status();
}

// The entries of "bundles", listed without following a link in place of the folder, with the folder's
// descriptor for deleting them relative to it; none when it cannot be opened.
struct BundlesListing {
  std::unique_ptr<DIR, int (*)(DIR*)> dir{nullptr, &::closedir};
  int at = -1;  // owned by `dir`
  std::vector<std::string> names;
};

std::optional<BundlesListing> list_bundles(const fs::path& bundles) {
  Fd fd(::open(bundles.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  BundlesListing listing;
  listing.dir.reset(::fdopendir(fd.get()));
  if (!listing.dir) return std::nullopt;
  listing.at = fd.release();
  while (const dirent* entry = ::readdir(listing.dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  return listing;
}

// Every entry of "bundles" but the module is deleted as a file: a sub-folder, which cannot be, stays.
// The folder is opened without following a link, and entries are deleted relative to it, so that a
// link put in place of "bundles" never leads the deletions into a folder outside the engine's.
void clean_up_bundles(const fs::path& bundles, std::string_view keep) {
  auto listing = list_bundles(bundles);
  if (!listing) return;
  for (const std::string& name : listing->names)
    if (name != keep) (void)::unlinkat(listing->at, name.c_str(), 0);
}

}  // namespace

void remove_abandoned_partials(const fs::path& bundles) {
  auto listing = list_bundles(bundles);
  if (!listing) return;
  for (const std::string& name : listing->names) {
    if (!is_partial_name(name)) continue;
    struct stat st {};
    if (::fstatat(listing->at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(listing->at, name.c_str(), 0);
  }
}

bool bundle_file_matches(const fs::path& path, std::string_view sha256, std::uint64_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max()) return false;
  auto content = read_file(path, static_cast<std::size_t>(bytes));
  return content && content->size() == bytes && sha256_hex(*content) == sha256;
}

Result<fs::path> install_engine_bundle(EngineHost& host, const Manifest& manifest) {
  // The name must be the bare file name the shape allows before it is joined to a path.
  if (!check_manifest_shape(manifest)) return Error(std::string(kManifestNotRunnable));
  const fs::path bundles = host.engine_dir() / kBundlesFolderName;
  const fs::path target = bundles / manifest.file;
  if (!bundle_file_matches(target, manifest.sha256, manifest.bytes)) {
    ZVK_TRY(check_not_on_main_thread(host));
    ZVK_TRY_ASSIGN(std::string module, download_module(host, manifest));
    ZVK_TRY(write_module(target, module));
  }
  ZVK_TRY_ASSIGN(std::string record, write_bundle_record(manifest));
  // Replaced as one step through a temporary file in the engine folder, outside "bundles", whose
  // clean-up would otherwise take it for a stray file.
  ZVK_TRY(replace_file_atomically(host.engine_dir() / kBundleRecordName, record));
  clean_up_bundles(bundles, manifest.file);
  return target;
}

}  // namespace zvk
