#pragma once

// A URL record as the URL Standard's basic URL parser produces it, with the URL API's getters.
// Parsing never throws; a validation failure that the standard treats as fatal gives std::nullopt.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zvk {

// A host of a URL record: a domain (ASCII, after domain to ASCII), an IPv4 address, an IPv6 address
// (eight 16-bit pieces), an opaque host (non-special schemes) or the empty host.
struct UrlHost {
  enum class Kind { Domain, Ipv4, Ipv6, Opaque, Empty };
  Kind kind = Kind::Empty;
  std::string domain;  // Domain and Opaque: the serialised text
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};

  std::string serialize() const;  // IPv6 in brackets, compressed
  friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

// The origin of a URL: a tuple (scheme, host, port) or an opaque origin.
struct UrlOrigin {
  bool opaque = true;
  std::string scheme;
  UrlHost host;
  std::optional<std::uint16_t> port;  // none when the scheme's default port

  std::string serialize() const;  // "scheme://host[:port]", or "null" for an opaque origin
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

class Url {
 public:
  // The basic URL parser without a state override. `base` resolves relative input.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The URL record.
  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  const std::string& username_record() const { return username_; }
  const std::string& password_record() const { return password_; }
  const std::optional<UrlHost>& host_record() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }  // none when default or absent
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  const std::optional<std::string>& query_record() const { return query_; }
  const std::optional<std::string>& fragment_record() const { return fragment_; }
  bool is_special() const;

  // The URL API's getters, exactly as the standard serialises them.
  std::string href() const;
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;  // hostname and ":port" when a port is present
  std::string hostname() const;
  std::string port() const;  // "" when none
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
  UrlOrigin origin() const;

  // The search setter of the URL API: none (or "") removes the query, else the text (a leading "?" is
  // dropped) is percent-encoded with the query set of this URL's scheme.
  void set_search(std::optional<std::string_view> query);
  void set_fragment(std::optional<std::string_view> fragment);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<UrlHost> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::string path_;  // a path that is a list: each segment with a leading "/"
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The standard's default port of a special scheme, none for other schemes and for "file".
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace zvk
