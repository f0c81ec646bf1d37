// The basic URL parser of the URL Standard (without a state override), as one pass over the input.
// Code points are handled as UTF-8 bytes: every decision is on an ASCII character and every
// percent-encode set holds all bytes >= 0x80, so the result is the same.

#include "support/url_detail.h"

namespace zvk {

using namespace url_detail;

namespace {

// One state for each state of the standard's basic URL parser. run() switches on it at each
// position, and a state that wants the next state to see the same byte steps the position back by
// one.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// at() gives bytes as 0..255, so this value never matches a real byte.
constexpr int kEof = -1;

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts '|' as the drive separator. Only ':' counts as normalised, and the Path state rewrites
// '|' to ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// These checks see the buffer after path encoding, so "%2e" in either case counts as a dot, just
// as "." does.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// Matches two dots in any mix of "." and "%2e": "..", ".%2e", "%2E." and "%2e%2e". The length
// alone decides which split to test.
bool is_double_dot(std::string_view s) {
  auto dot = [](std::string_view p) {
    return p == "." || (p.size() == 3 && p[0] == '%' && p[1] == '2' && (p[2] | 0x20) == 'e');
  };
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && dot(s.substr(1))) || (s[3] == '.' && dot(s.substr(0, 3)));
    case 6:
      return dot(s.substr(0, 3)) && dot(s.substr(3));
    default:
      return false;
  }
}

// Bytes are compared unsigned, so non-ASCII bytes are never stripped.
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

// Builds one Url from input_ in a single run() call. input_ is a view, so the text must outlive
// the parser. special_ and file_ mirror url_.scheme_.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::optional<Url> run();

 private:
  // Positions out of range, including -1 after a restart, read as kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size() ? static_cast<unsigned char>(input_[i])
                                                                 : kEof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    return static_cast<std::size_t>(i) <= input_.size() ? input_.substr(static_cast<std::size_t>(i))
                                                        : std::string_view{};
  }
  bool special() const { return special_; }
  // Every scheme change goes through here so that special_ and file_ stay in step with the scheme.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
    file_ = url_.scheme_ == "file";
  }
  std::size_t path_size() const {
    std::size_t n = 0;
    for (char c : url_.path_)
      if (c == '/') ++n;
    return n;
  }
  // Returns the text between the first and second '/', so "/c:/x" gives "c:". An empty path gives
  // an empty view.
  std::string_view first_segment(const std::string& path) const {
    if (path.empty()) return {};
    const std::size_t next = path.find('/', 1);
    return std::string_view(path).substr(1, next == std::string::npos ? std::string::npos : next - 1);
  }
  // Drops the last segment, so "/a/b" becomes "/a". A file path that is only a normalised drive
  // letter, such as "/c:", is kept.
  void shorten_path() {
    std::string& path = url_.path_;
    if (file_ && !path.empty() && path.find('/', 1) == std::string::npos &&
        is_normalized_windows_drive_letter(first_segment(path)))
      return;
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos) path.resize(last);
  }
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // An empty segment leaves a trailing '/', which is how "/a/" is stored.
  void append_segment(std::string_view segment) {
    url_.path_.push_back('/');
    url_.path_.append(segment);
  }

  std::string_view input_;
  const Url* base_;
  Url url_;
  std::string buffer_;
  bool special_ = false;
  bool file_ = false;
};

// Each iteration reads the byte at p, and the position one past the end reads as kEof. The loop
// stops once a state leaves p at or past the end without stepping back. Runs of bytes that a state
// treats alike are taken in one step by moving p to the run's last byte.
std::optional<Url> UrlParser::run() {
  State state = State::SchemeStart;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input_.size());
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          // A first byte that is not a letter means there is no scheme, and NoScheme reads the
          // same byte again.
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // The buffer has been moved from, so it is cleared before reuse.
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (file_) {
            state = State::File;
          } else if (special_ && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // Anything else after the scheme, as in "mailto:x", gives an opaque path.
            url_.opaque_path_.emplace();
            state = State::OpaquePath;
          }
        } else {
          // No ':' ends the scheme, which includes reaching the end of "foo". Parsing then
          // restarts from the first byte without a scheme, and p becomes 0 after the loop's
          // increment.
          buffer_.clear();
          state = State::NoScheme;
          p = -1;
        }
        break;

      case State::NoScheme:
        // A schemeless input fails without a base. A base with an opaque path accepts only a
        // fragment such as "#x".
        if (!base_ || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // Two slashes mean a new authority; anything else is read as relative to the base.
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        set_scheme(base_->scheme_);
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special_ && c == '\\') {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Two slashes start a new authority. A single slash keeps the base's authority and
        // replaces the path.
        if (special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // Missing slashes are tolerated, so "http:example.com" without a base still reaches the
        // authority with host "example.com".
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        // Each '@' moves the buffer into the userinfo, and the first ':' ever seen splits username
        // from password. An earlier '@' is kept as "%40", so "a@b@c" gives username "a%40b" and
        // host "c".
        if (c == '@') {
          if (at_sign_seen) buffer_.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer_) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url_.password_ : url_.username_,
                                  static_cast<unsigned char>(ch), kUserinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buffer_.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          std::ptrdiff_t end = p + 1;  // the run up to the next character this state looks at
          while (end < n) {
            const char d = input_[static_cast<std::size_t>(end)];
            // '\\' ends the run for every scheme. For non-special schemes the next iteration then
            // takes it as an ordinary byte.
            if (d == '@' || d == '/' || d == '?' || d == '#' || d == '\\') break;
            ++end;
          }
          buffer_.append(input_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)));
          p = end - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer_.empty()) return std::nullopt;
          auto host = parse_host(buffer_, !special_);
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          --p;
          if (special_ && buffer_.empty()) return std::nullopt;
          auto host = parse_host(buffer_, !special_);
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
        } else {
          std::ptrdiff_t end = p;  // c itself, then the run up to the next character this state looks at
          while (end < n) {
            const char d = input_[static_cast<std::size_t>(end)];
            if (end > p && ((d == ':' && !inside_brackets) || d == '/' || d == '?' || d == '#' || d == '\\'))
              break;
            // The bracket flag persists across iterations, so a ':' inside an IPv6 literal never
            // ends the host.
            if (d == '[') {
              inside_brackets = true;
            } else if (d == ']') {
              inside_brackets = false;
            }
            ++end;
          }
          buffer_.append(input_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)));
          p = end - 1;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url_.scheme_);
            if (def && *def == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        // The host starts empty, and a base with scheme file may replace it below.
        set_scheme("file");
        url_.host_.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(remaining_from(p)))
              shorten_path();
            else
              url_.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            const std::string_view first = first_segment(base_->path_);
            if (!starts_with_windows_drive_letter(remaining_from(p)) &&
                is_normalized_windows_drive_letter(first))
              append_segment(first);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer_)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer_.empty()) {
            url_.host_.emplace();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer_, !special_);
            if (!host) return std::nullopt;
            // The domain "localhost" becomes the empty host.
            if (host->kind == UrlHost::Kind::Domain && host->domain == "localhost") host.emplace();
            url_.host_ = std::move(*host);
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // For special schemes the first '/' or '\\' is consumed here and the Path state takes the
        // rest. For other schemes, reaching the end here leaves the path empty.
        if (special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          // The buffer is already percent-encoded. A ".." removes the last segment and a "." adds
          // nothing, except that at the end or before '?' or '#' one empty segment remains, so
          // "/a/b/.." gives "/a/".
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) append_segment({});
          } else if (is_single_dot(buffer_)) {
            if (!slash) append_segment({});
          } else {
            if (file_ && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            append_segment(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // Runs of bytes up to the next delimiter are encoded at once.
          std::ptrdiff_t end = p;
          // The run stops at the bytes handled by the delimiter branch above, so each segment is
          // encoded with the path set as it is buffered.
          while (end < n) {
            const char d = input_[static_cast<std::size_t>(end)];
            if (d == '/' || d == '?' || d == '#' || (special_ && d == '\\')) break;
            ++end;
          }
          percent_encode_append(
              buffer_, input_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)), kPath);
          p = end - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          std::ptrdiff_t end = p;
          while (end < n && input_[static_cast<std::size_t>(end)] != '?' &&
                 input_[static_cast<std::size_t>(end)] != '#')
            ++end;
          // Opaque paths encode only C0 controls and non-ASCII bytes, up to '?' or '#'.
          percent_encode_append(*url_.opaque_path_,
                                input_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                                kC0Control);
          p = end - 1;
        }
        break;

      case State::Query: {
        std::ptrdiff_t end = p;
        while (end < n && input_[static_cast<std::size_t>(end)] != '#')
          ++end;
        // The whole query up to '#' is encoded at once. Special schemes use the special-query set.
        percent_encode_append(*url_.query_,
                              input_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p)),
                              special_ ? kSpecialQuery : kQuery);
        // p lands on the '#' if there is one, and the loop's increment moves past it into the
        // fragment. Otherwise p equals n and the loop ends.
        p = end;
        if (p < n) {
          url_.fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment:
        if (c != kEof) {
          // The fragment runs to the end of the input, so everything left is encoded and p jumps
          // to the end.
          percent_encode_append(*url_.fragment_, input_.substr(static_cast<std::size_t>(p)), kFragment);
          p = n;
        }
        break;
    }
    // Stops after the end position has been handled by a state that did not step back.
    if (p >= n) break;
  }
  return std::move(url_);
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline; invalid UTF-8 becomes
  // U+FFFD as it would in any string the standard starts from.
  while (!input.empty() && is_c0_or_space(input.front()))
    input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back()))
    input.remove_suffix(1);
  // In the common case of no tab, newline or non-ASCII byte, the trimmed view is parsed without a
  // copy.
  bool clean = true;
  for (char c : input) {
    if (c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80) {
      clean = false;
      break;
    }
  }
  if (clean) return UrlParser(input, base).run();
  std::string stripped;
  stripped.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
  // Tabs and newlines are removed before repair, so a byte sequence split by them is judged as
  // joined. stripped outlives run(), which reads it through a view.
  if (!is_valid_utf8(stripped)) stripped = utf8_repair(stripped);
  return UrlParser(stripped, base).run();
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed with no base of its own, and a base that fails makes the whole parse fail.
  // base_url stays alive through the second parse, which points at it.
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

}  // namespace zvk
