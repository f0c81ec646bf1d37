// The URL record's serialisers and the URL API's getters and query/fragment setters.

#include <charconv>

#include "support/url_detail.h"

namespace zvk {

using namespace url_detail;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Only these schemes have a default port; "file" and every other scheme give none.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp" ||
         scheme_ == "file";
}

namespace {

void append_port(std::string& out, std::uint16_t port) {
  // The largest port, 65535, has five digits, so eight bytes are enough for to_chars.
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, port);
  out.push_back(':');
  out.append(buf, r.ptr);
}

}  // namespace

std::string Url::href() const {
  std::string out;
  // The 32 spare bytes cover "//", ":", "@", the host and the port, which are not counted in the
  // sum above.
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() +
              (opaque_path_ ? opaque_path_->size() : 0) + (query_ ? query_->size() + 1 : 0) +
              (fragment_ ? fragment_->size() + 1 : 0) + 32);
  out.append(scheme_).push_back(':');
  if (host_) {
    out.append("//");
    // The userinfo and its "@" appear only when a username or a password is set; a password alone
    // gives ":secret@".
    if (!username_.empty() || !password_.empty()) {
      out.append(username_);
      if (!password_.empty()) out.append(":").append(password_);
      out.push_back('@');
    }
    // Domain and opaque hosts are appended as stored; every other kind goes through serialize().
    if (host_->kind == UrlHost::Kind::Domain || host_->kind == UrlHost::Kind::Opaque)
      out.append(host_->domain);
    else
      out.append(host_->serialize());
    if (port_) append_port(out, *port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[1] == '/') {
    out.append("/.");  // keeps a path starting with an empty segment from reading as a host
  }
  out.append(opaque_path_ ? *opaque_path_ : path_);
  if (query_) out.append("?").append(*query_);
  if (fragment_) out.append("#").append(*fragment_);
  return out;
}

std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}

// The same host as hostname(), with ":port" added when a port is stored.
std::string Url::host() const {
  if (!host_) return {};
  std::string out = host_->serialize();
  if (port_) append_port(out, *port_);
  return out;
}

std::string Url::hostname() const {
  return host_ ? host_->serialize() : std::string();
}

std::string Url::port() const {
  if (!port_) return {};
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, *port_);
  return std::string(buf, r.ptr);
}

std::string Url::pathname() const {
  return opaque_path_ ? *opaque_path_ : path_;
}

std::string Url::search() const {
  // An empty query and no query both give "", as with hash() for fragments.
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

UrlOrigin Url::origin() const {
  UrlOrigin origin;
  if (scheme_ == "blob") {
    // A blob URL takes the origin of the URL held in its path, but only when that URL is http or
    // https; anything else leaves the default-constructed origin.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return origin;
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    origin.opaque = false;
    origin.scheme = scheme_;
    // A URL of these schemes without a host gets a default UrlHost.
    origin.host = host_.value_or(UrlHost{});
    origin.port = port_;
  }
  return origin;
}

std::string UrlOrigin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host.serialize();
  if (port) append_port(out, *port);
  return out;
}

namespace {

// An opaque path loses its trailing spaces once nothing follows it, so that the href parses back to the
// same record.
void strip_trailing_spaces(std::optional<std::string>& opaque_path, const std::optional<std::string>& query,
                           const std::optional<std::string>& fragment) {
  // With a query or a fragment still present, trailing spaces are kept, because something follows
  // them in the href.
  if (!opaque_path || query || fragment) return;
  while (!opaque_path->empty() && opaque_path->back() == ' ')
    opaque_path->pop_back();
}

std::string without_tabs_and_newlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  // Invalid bytes become U+FFFD before percent-encoding, so the stored query or fragment stays
  // valid UTF-8.
  return is_valid_utf8(out) ? out : utf8_repair(out);
}

}  // namespace

void Url::set_search(std::optional<std::string_view> query) {
  // An absent or empty value removes the query, and the opaque path may then lose its trailing
  // spaces.
  if (!query || query->empty()) {
    query_.reset();
    strip_trailing_spaces(opaque_path_, query_, fragment_);
    return;
  }
  std::string_view text = *query;
  if (text.front() == '?') text.remove_prefix(1);
  query_.emplace();
  // Special schemes use a different percent-encode set for the query than other schemes.
  percent_encode_append(*query_, without_tabs_and_newlines(text), is_special() ? kSpecialQuery : kQuery);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment || fragment->empty()) {
    fragment_.reset();
    strip_trailing_spaces(opaque_path_, query_, fragment_);
    return;
  }
  std::string_view text = *fragment;
  // Only one leading "#" is dropped before encoding, as with set_search.
  if (text.front() == '#') text.remove_prefix(1);
  fragment_.emplace();
  percent_encode_append(*fragment_, without_tabs_and_newlines(text), kFragment);
}

}  // namespace zvk
