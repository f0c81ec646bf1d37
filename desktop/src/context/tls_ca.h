#pragma once

// The certificate authorities that this build trusts for TLS: PEM text, empty when the build names none
// (a shipped build, which trusts the system's certificate store alone). It is a build setting (the CMake
// cache variable ZVK_TLS_CA_FILE, read when the build is configured), compiled into its own small library
// so that a test executable can be linked with a CA of its own; nothing reads it from the environment, a
// file or the command line at run time.
//
// The client's own requests (the updater, the engine's manifest and module, the browser sign-in) trust
// these certificates in place of the system's store; the web view accepts,
// besides the system's, a server certificate that one of them issued for the server's host.

#include <optional>
#include <string>
#include <string_view>

namespace zvk {

std::string_view trusted_tls_ca();

// The build's authorities as the trust of one of the client's own requests: none when the build names
// none, so that the request trusts the system's store.
inline std::optional<std::string> trusted_tls_ca_certificates() {
  const std::string_view pem = trusted_tls_ca();
  if (pem.empty()) return std::nullopt;
  return std::string(pem);
}

}  // namespace zvk
