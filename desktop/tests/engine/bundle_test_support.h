#pragma once

// Engine modules, manifests and signing keys of the bundle tests. The tests sign with key pairs they
// make themselves; the host is given the public half through its options.

#include <sodium.h>

#include <string>

#include <nlohmann/json.hpp>

#include "engine/bundle/engine_manifest.h"
#include "engine_test_support.h"
#include "support/crypto.h"

namespace zvk::testing {

// The engine fixture with `variant`, as a module text.
inline std::string fixture_module(const std::string& variant) {
  return "const VARIANT = \"" + variant + "\";\n" + read_text(fixture_engine_source());
}

inline std::string bundle_file_name(const std::string& sha256) {
  return "zvk-desktop-host-" + sha256.substr(0, 16) + ".mjs";
}

// The manifest of `module`, unsigned.
inline Manifest manifest_of(const std::string& module) {
  Manifest m;
  m.manifestVersion = 1;
  m.sha256 = sha256_hex(module);
  m.file = bundle_file_name(m.sha256);
  m.bytes = module.size();
  return m;
}

inline std::string manifest_json(const Manifest& m) {
  nlohmann::json j = {
      {"manifestVersion", m.manifestVersion}, {"file", m.file}, {"sha256", m.sha256}, {"bytes", m.bytes}};
  if (m.signature) j["signature"] = *m.signature;
  return j.dump();
}

// An Ed25519 key pair of the test's own.
struct SigningKey {
  SigningKey() {
    if (sodium_init() < 0) ADD_FAILURE() << "sodium_init";
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string public_hex() const {
    return hex_lower(std::string_view(reinterpret_cast<const char*>(public_key), sizeof public_key));
  }
  // The signature of `text`, in lowercase hexadecimal.
  std::string sign(const std::string& text) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         secret_key);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
  }
  Manifest signed_manifest(Manifest m) const {
    m.signature = sign(manifest_signed_text(m));
    return m;
  }

  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

}  // namespace zvk::testing
