/*
 * Decides whether a page may call a command, and grows the grant tables from run-time
 * capabilities. check parses the caller's URL, classifies it as local or remote, then under a
 * shared lock consults denied grants before allowed ones. A grant matches when its context fits
 * the page and any of its window or web-view globs fits the caller's labels. add_capability builds
 * the grants, then resolves permission names through the manifests under an exclusive lock,
 * writing to the tables only once every name has resolved.
 */
#include "shell/authority.h"

#include <mutex>

#include "shell/local_scheme.h"

namespace zvk::shell {

namespace {

// Greedy match that remembers only the last '*' and, on a mismatch, lets it absorb one more
// character. For "a*c" against "abbc": 'a' matches, '*' records star=1 and resume=1, then 'c'
// fails on 'b' twice, moving t to 2 and then 3, then matches the final 'c' with p=3, which equals
// the pattern length.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match empty text, so "main*" matches "main".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// Either list matching is enough; a grant whose two lists are both empty matches no caller.
bool labels_match(const ResolvedGrant& grant, const CallOrigin& origin) {
  for (const auto& w : grant.windows) {
    if (w.matches(origin.window_label)) return true;
  }
  for (const auto& v : grant.webviews) {
    if (v.matches(origin.webview_label)) return true;
  }
  return false;
}

// A local grant fits only local pages; a remote grant fits only non-local pages whose origin
// equals the pattern's.
bool context_matches(const ResolvedGrant& grant, const Url& page, bool local) {
  if (grant.context.is_local()) return local;
  return !local && grant.context.remote->matches(page);
}

bool any_match(const std::vector<ResolvedGrant>& grants, const Url& page, bool local,
               const CallOrigin& origin) {
  for (const auto& g : grants) {
    if (context_matches(g, page, local) && labels_match(g, origin)) return true;
  }
  return false;
}

}  // namespace

// Every text is accepted and stored as written.
Result<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  GlobPattern g;
  g.text_ = std::string(pattern);
  return g;
}

bool GlobPattern::matches(std::string_view label) const {
  return glob_match(text_, label);
}

Result<UrlPattern> UrlPattern::parse(std::string_view origin_text) {
  auto url = Url::parse(origin_text);
  if (!url) return Error("Invalid URL pattern `" + std::string(origin_text) + "`: not a URL");
  UrlOrigin origin = url->origin();
  if (origin.opaque) return Error("Invalid URL pattern `" + std::string(origin_text) + "`: it has no origin");
  UrlPattern p;
  p.text_ = std::string(origin_text);
  p.origin_ = std::move(origin);
  return p;
}

bool UrlPattern::matches(const Url& page) const {
  UrlOrigin origin = page.origin();
  return !origin.opaque && origin == origin_;
}

bool is_local_page(const Url& url) {
  if (url.scheme() != kLocalScheme) return false;
  const auto& host = url.host_record();
  if (!host || url.port_number()) return false;
  return (host->kind == UrlHost::Kind::Opaque || host->kind == UrlHost::Kind::Domain) &&
         host->domain == kLocalHost;
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the client's access grants";
}

Authority::Authority(std::map<std::string, AccessManifest> manifests,
                     std::map<std::string, std::vector<ResolvedGrant>> allowed,
                     std::map<std::string, std::vector<ResolvedGrant>> denied)
    : manifests_(std::move(manifests)),
      allowed_(std::make_move_iterator(allowed.begin()), std::make_move_iterator(allowed.end())),
      denied_(std::make_move_iterator(denied.begin()), std::make_move_iterator(denied.end())) {}

// Only the source is locked, since the object under construction is not yet visible to other
// threads.
Authority::Authority(Authority&& other) noexcept {
  std::unique_lock lock(other.mutex_);
  manifests_ = std::move(other.manifests_);
  allowed_ = std::move(other.allowed_);
  denied_ = std::move(other.denied_);
}

Authority& Authority::operator=(Authority&& other) noexcept {
  if (this != &other) {
    // scoped_lock takes both mutexes without deadlock, whatever order two opposing assignments
    // use.
    std::scoped_lock lock(mutex_, other.mutex_);
    manifests_ = std::move(other.manifests_);
    allowed_ = std::move(other.allowed_);
    denied_ = std::move(other.denied_);
  }
  return *this;
}

// The URL is parsed before the lock is taken, and a matching denied grant refuses the call even
// when an allowed grant also matches.
bool Authority::check(std::string_view command, const CallOrigin& origin) const {
  if (origin.opaque_origin) return false;
  auto page = Url::parse(origin.url);
  if (!page) return false;
  const bool local = is_local_page(*page);
  std::shared_lock lock(mutex_);
  if (auto d = denied_.find(command); d != denied_.end() && any_match(d->second, *page, local, origin))
    return false;
  auto a = allowed_.find(command);
  return a != allowed_.end() && any_match(a->second, *page, local, origin);
}

std::vector<ResolvedGrant> Authority::grants_of(std::string_view command) const {
  std::shared_lock lock(mutex_);
  auto a = allowed_.find(command);
  if (a == allowed_.end()) return {};
  return a->second;
}

Status Authority::add_capability(const Capability& capability) {
  auto fail = [&](std::string cause) {
    return Error::caused("Unable to add the capability `" + capability.identifier + "`", cause);
  };
  // A capability whose platform list lacks "linux" is skipped with success and adds nothing.
  if (!capability.platforms.empty()) {
    bool here = false;
    for (const auto& p : capability.platforms)
      here = here || p == "linux";
    if (!here) return {};
  }
  ResolvedGrant base;
  for (const auto& w : capability.windows) {
    auto g = GlobPattern::parse(w);
    if (!g) return fail(g.error().sentence());
    base.windows.push_back(std::move(*g));
  }
  for (const auto& v : capability.webviews) {
    auto g = GlobPattern::parse(v);
    if (!g) return fail(g.error().sentence());
    base.webviews.push_back(std::move(*g));
  }
  // One grant per context, all sharing the label globs: a local one if flagged, then one per
  // remote URL. With no local flag and no URLs, the permissions are still checked but no grant is
  // added.
  std::vector<ResolvedGrant> grants;
  if (capability.local) grants.push_back(base);
  for (const auto& r : capability.remote_urls) {
    auto pattern = UrlPattern::parse(r);
    if (!pattern) return fail(pattern.error().sentence());
    ResolvedGrant g = base;
    g.context.remote = std::move(*pattern);
    grants.push_back(std::move(g));
  }

  // Permissions are first collected as pointers so that a later unknown name fails before either
  // table changes; the pointers into manifests_ stay valid because manifests_ is not modified
  // here.
  std::unique_lock lock(mutex_);
  std::vector<const Permission*> resolved;
  for (const auto& id : capability.permissions) {
    // Splits at the first colon: "fs:read" looks up "read" in manifest "fs", while a bare "read"
    // looks it up in the application manifest.
    std::string manifest_name(kAppManifest);
    std::string permission = id;
    if (auto colon = id.find(':'); colon != std::string::npos) {
      manifest_name = id.substr(0, colon);
      permission = id.substr(colon + 1);
    }
    auto m = manifests_.find(manifest_name);
    if (m == manifests_.end()) return fail("unknown permission `" + id + "`");
    std::vector<std::string> names;
    // "default" expands to the manifest's default set unless that manifest defines a permission
    // literally named "default".
    if (permission == "default" && !m->second.permissions.contains("default")) {
      names = m->second.default_permissions;
    } else {
      names.push_back(permission);
    }
    for (const auto& n : names) {
      auto p = m->second.permissions.find(n);
      if (p == m->second.permissions.end()) return fail("unknown permission `" + id + "`");
      resolved.push_back(&p->second);
    }
  }
  // Grants are appended without removing duplicates, so adding the same capability twice doubles
  // its entries.
  for (const Permission* p : resolved) {
    for (const auto& c : p->allowed_commands) {
      auto& list = allowed_[c];
      list.insert(list.end(), grants.begin(), grants.end());
    }
    for (const auto& c : p->denied_commands) {
      auto& list = denied_[c];
      list.insert(list.end(), grants.begin(), grants.end());
    }
  }
  return {};
}

}  // namespace zvk::shell
