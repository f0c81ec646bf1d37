/*
 * Thin wrappers over libsodium for hashing, hex and base64, Ed25519 checks and random bytes, plus
 * a minisign key and signature parser. The parsers strictly base64-decode the input, split the
 * result into lines with text_lines and cut fixed byte fields from the decoded lines.
 * minisign_verify then checks the signature over the message and the global signature over the
 * signature bytes plus the trusted comment.
 */
#include "support/crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zvk {
namespace {

// The static runs sodium_init once, thread-safely, on the first call; later calls only test the
// stored flag.
void ensure_sodium() {
  // sodium_init only fails when the system offers no random source at all; nothing here can go on
  // safely without one.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The lines of a text file: split at line feeds, a carriage return before one removed. A final line
// feed does not start another line.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A decoded key line is 42 bytes: the two algorithm bytes, an 8-byte key id at offset 2 and the
// 32-byte key at offset 10.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42) return Error("the public key is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0) return Error("the public key uses an unsupported algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), bytes_of(bytes), bytes.size());
  return digest;
}

std::string hex_lower(std::string_view bytes) {
  // Two digits per byte and the terminating zero that sodium_bin2hex writes.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes_of(bytes), bytes.size());
  out.pop_back();
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  // An odd-length text or a stray character either fails the call or leaves length short of
  // out.size(), and both give none.
  std::string out(text.size() / 2, '\0');
  std::size_t length = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                     nullptr, &length, nullptr) != 0 ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto d = sha256(bytes);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string sha256_base64(std::string_view bytes) {
  auto d = sha256(bytes);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes_of(bytes), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // The original variant with its "=" padding whole; no character is ignored and nothing may follow the
  // padding. libsodium lets some non-canonical texts through (unused bits of the last character set), so
  // only a text that is the encoding of what it decodes to is accepted: one text per byte string.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  // Re-encoding and comparing rejects any text that is not the canonical encoding of its bytes.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(),
                                     bytes_of(public_key)) == 0;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64) {
  auto decoded = base64_decode(base64);
  if (!decoded) return Error("the public key is not valid base64");
  // A bare key line decodes straight to the 42-byte key. Anything else is taken as the text of a
  // public-key file, whose second line is the key line.
  if (decoded->size() == 42 && decoded->compare(0, 2, "Ed") == 0) return key_from_line(base64);
  auto lines = text_lines(*decoded);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:")) {
    return Error("the public key is not a minisign public-key file");
  }
  return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64) {
  auto decoded = base64_decode(base64);
  if (!decoded) return Error("the signature is not valid base64");
  auto lines = text_lines(*decoded);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], kTrusted)) {
    return Error("the signature is not a minisign signature file");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return Error("the signature is not a minisign signature file");
  }
  MinisignSignature out;
  // "ED" marks a signature over the message's BLAKE2b digest and "Ed" one over the message itself.
  // Any other algorithm is refused.
  if (sig->compare(0, 2, "ED") == 0) {
    out.prehashed = true;
  } else if (sig->compare(0, 2, "Ed") != 0) {
    return Error("the signature uses an unsupported algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message) {
  // Comparing key ids first rejects a signature from another key before any signature check runs.
  if (key.key_id != signature.key_id) return Error("the signature was made with another key");
  ensure_sodium();
  int verified;
  if (signature.prehashed) {
    // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 digest that prehashed signatures
    // cover.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes_of(message), message.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes_of(message), message.size(),
                                           key.key.data());
  }
  if (verified != 0) return Error("the signature does not match the data");

  // The global signature covers the 64 signature bytes followed by the trusted comment text, so a
  // changed comment fails here even when the data check passed.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global_message),
                                  global_message.size(), key.key.data()) != 0) {
    return Error("the trusted comment does not match its signature");
  }
  return ok_status();
}

Status minisign_verify(std::string_view message, std::string_view public_key_base64,
                       std::string_view signature_base64) {
  // Any parse error returns at once, before any signature check.
  ZVK_TRY_ASSIGN(MinisignPublicKey key, parse_minisign_public_key(public_key_base64));
  ZVK_TRY_ASSIGN(MinisignSignature signature, parse_minisign_signature(signature_base64));
  return minisign_verify(key, signature, message);
}

std::string random_bytes(std::size_t count) {
  ensure_sodium();
  std::string out(count, '\0');
  // With a count of zero the random source is not touched and the result is empty.
  if (count > 0) randombytes_buf(out.data(), count);
  return out;
}

}  // namespace zvk
