#pragma once

// Update packages signed two ways: by the real minisign tool, and by our own code with libsodium from
// the tool's unencrypted secret-key file, so that a misreading shared by our signer and our verifier
// would still be caught by the tool's signatures.

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/crypto.h"
#include "support/process.h"

namespace zvk::test {

inline std::filesystem::path test_key(const std::string& name) {
  return std::filesystem::path(ZVK_TEST_KEYS) / name;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The base64 of the .minisig file the tool makes for `bytes` ("ED", or "Ed" when `legacy`).
inline std::string sign_with_tool(const std::string& key_name, const std::string& bytes,
                                  const std::filesystem::path& dir, bool legacy = false) {
  const auto file = dir / "package.bin";
  spill(file, bytes);
  SpawnOptions sign;
  sign.argv = {ZVK_MINISIGN, "-S",
               "-s",         test_key(key_name + ".sec").string(),
               "-m",         file.string(),
               "-x",         (dir / "package.minisig").string(),
               "-t",         "ZVK Quorvel test package"};
  if (legacy) sign.argv.push_back("-l");
  auto child = spawn(sign);
  if (!child) return "<minisign did not start>";
  auto status = child->wait();
  if (!status.ok() || !status->success()) return "<minisign failed>";
  return base64_encode(slurp(dir / "package.minisig"));
}

// The same signature made by our code: the secret key read from the tool's file (no password).
inline std::string sign_with_project_code(const std::string& key_name, const std::string& bytes,
                                          bool prehashed = true) {
  const std::string text = slurp(test_key(key_name + ".sec"));
  const std::size_t line = text.find('\n');
  const auto decoded = base64_decode(text.substr(line + 1, text.find('\n', line + 1) - line - 1));
  if (!decoded || decoded->size() < 54 + 8 + 64) return "<bad secret key>";
  // algorithm, KDF, checksum algorithm, salt, ops and memory limits; then key id and secret key.
  const std::string key_id = decoded->substr(54, 8);
  const auto* secret = reinterpret_cast<const unsigned char*>(decoded->data() + 62);

  std::string message = bytes;
  if (prehashed) {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    message.assign(reinterpret_cast<char*>(digest), sizeof digest);
  }
  unsigned char signature[64];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret);
  const std::string comment = "timestamp:1765000000\tfile:package.bin";
  std::string global_input(reinterpret_cast<char*>(signature), 64);
  global_input += comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret);
  const std::string sig_line =
      std::string(prehashed ? "ED" : "Ed") + key_id + std::string(reinterpret_cast<char*>(signature), 64);
  const std::string file = "untrusted comment: signed by the project's test code\n" +
                           base64_encode(sig_line) + "\ntrusted comment: " + comment + "\n" +
                           base64_encode(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
  return base64_encode(file);
}

}  // namespace zvk::test
