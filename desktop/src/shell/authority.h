#pragma once

// The access authority: which page may call which command. Every page call passes through
// Authority::check before any handler sees it; a refused call is rejected with refusal_text and never
// reaches the handler.
//
// The data: access manifests (permissions with allowed and denied commands, keyed by manifest name;
// the application's own manifest is "__app-acl__"), and the resolved grants per command. A grant has a
// context (a local page, or a remote URL pattern) and window-label and web-view-label glob patterns.
// Run-time capabilities are resolved through the manifests into further grants.
//
// Thread-safe: check and add_capability may be called from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/url.h"

namespace zvk::shell {

inline constexpr std::string_view kAppManifest = "__app-acl__";

// A glob over a label: "*" any run of characters, "?" one character, everything else literal.
class GlobPattern {
 public:
  static Result<GlobPattern> parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A remote page pattern: the scheme, host and port of an origin text ("https://app.example.com",
// "http://localhost:14320"); any path, query and fragment of a page on that origin match.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view origin_text);
  bool matches(const Url& page) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  UrlOrigin origin_;
};

struct ExecutionContext {
  // No remote pattern: a local page, that is a document under the shell's local origin.
  std::optional<UrlPattern> remote;
  bool is_local() const { return !remote.has_value(); }
};

struct ResolvedGrant {
  ExecutionContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct AccessManifest {
  std::vector<std::string> default_permissions;   // identifiers in this manifest
  std::map<std::string, Permission> permissions;  // by identifier
};

// A capability added at run time. A permission "x" names a permission of the application's manifest;
// "plugin:x" one of the manifest "plugin"; "plugin:default" that manifest's default set.
struct Capability {
  std::string identifier;
  std::string description;
  bool local = false;                    // also covers the shell's local pages
  std::vector<std::string> remote_urls;  // origin texts, each a UrlPattern
  std::vector<std::string> windows;      // glob patterns
  std::vector<std::string> webviews;     // glob patterns
  std::vector<std::string> permissions;
  std::vector<std::string> platforms;  // empty: every platform
};

// Who calls: the labels of the calling window and web view, the real URL of the calling document, and
// whether the document's own security origin is opaque (a sandboxed document, whatever its URL).
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  std::string url;
  bool opaque_origin = false;
};

// "Command <name> not allowed by the client's access grants"
std::string refusal_text(std::string_view command);

class Authority {
 public:
  Authority() = default;
  Authority(std::map<std::string, AccessManifest> manifests,
            std::map<std::string, std::vector<ResolvedGrant>> allowed,
            std::map<std::string, std::vector<ResolvedGrant>> denied = {});
  Authority(Authority&& other) noexcept;
  Authority& operator=(Authority&& other) noexcept;

  // Allowed when a grant of the command matches the page (its context) and the window label, or the
  // web-view label; refused when a matching denied grant exists, the caller URL does not parse, the
  // document's origin is opaque (the platform isolates content it does not trust that way), or no
  // grant matches. A command with no grant at all is refused: plug-in and core commands included.
  bool check(std::string_view command, const CallOrigin& origin) const;

  // Resolves the capability's permissions through the manifests and adds a grant per allowed command
  // (one local grant when `local`, one remote grant per URL). Nothing is added on an error.
  Status add_capability(const Capability& capability);

  // The grants of one command, for tests and diagnostics.
  std::vector<ResolvedGrant> grants_of(std::string_view command) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, AccessManifest> manifests_;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> allowed_;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> denied_;
};

// True when the URL is a document of the shell's own local origin.
bool is_local_page(const Url& url);

}  // namespace zvk::shell
