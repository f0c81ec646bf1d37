#pragma once

// What the updater plug-in works with: its settings from the static configuration, the platform it names
// to the update server, the transport limits, and the record of a found update that a later install uses.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.h"

namespace zvk::shell {

// The "updater" entry of the static configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;                    // base64 of a minisign public-key file
  std::string install_mode = "passive";  // "windows"."installMode"
  bool dangerous_insecure_transport = false;
};

// The words the update server knows this client's platform by ("windows", "x86_64", "nsis"); an empty
// installer kind means the client has none, and only "<target>-<arch>" is looked up.
struct UpdaterTarget {
  std::string target;
  std::string arch;
  std::string installer_kind;
};

// Transport limits of the check and the download. Both requests give up on a server that accepts no
// connection or stops sending, and each has a bound on its whole time, so a server that drips its answer
// can never hold a check or an install open; the download is capped because the whole package is kept
// in memory. The figures are ones a real server on a slow line meets.
struct UpdaterTransport {
  std::chrono::milliseconds connect_timeout{15000};
  HttpOptions::LowSpeedLimit low_speed{1, std::chrono::seconds(30)};
  // The release document is a few kilobytes: it arrives whole within this time or the check fails.
  std::chrono::milliseconds release_document_time{std::chrono::seconds(60)};
  // The package arrives at least this fast on average once the grace has passed, and whole within the
  // overall cap.
  HttpOptions::MinimumAverageRate package_rate{16 * 1024, std::chrono::seconds(30)};
  std::chrono::milliseconds package_time{std::chrono::minutes(30)};
  std::size_t max_package_bytes = std::size_t{256} * 1024 * 1024;
  // A release document is a few kilobytes; a longer answer fails the check instead of filling memory.
  std::size_t max_release_document_bytes = std::size_t{1} << 20;
  // PEM certificates trusted in place of the system's store; a build setting of the client, never read
  // at run time (none: the system's store).
  std::optional<std::string> ca_certificates;
};

// The updater's record of a newer release, as the check found it.
struct Update {
  std::string current_version;
  std::string version;  // without its leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text
  std::string target;                   // the platform key whose entry was used
  std::string download_url;
  // The release document came over https, so the package must too, redirects included.
  bool release_over_https = false;
  std::string signature;    // base64 of a minisign signature file
  nlohmann::json raw_json;  // the whole release document
  std::vector<HttpHeader> headers;
  UpdaterSettings settings;
  UpdaterTarget platform;
  UpdaterTransport transport;
  // Runs just before the installer starts; replaces the shell's own clean-up.
  std::function<void()> on_before_exit;
};

}  // namespace zvk::shell
