#pragma once

// Hashes, signatures and random bytes on libsodium. Byte strings travel as std::string / string_view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace zvk {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);     // 64 lower-case hexadecimal digits
std::string sha256_base64(std::string_view bytes);  // 44 characters, standard alphabet, padded

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string hex_lower(std::string_view bytes);
// Two digits per byte, either case; none for an odd length or any other character.
std::optional<std::string> hex_decode(std::string_view text);

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, the length a multiple of 4, padding only at the end, unused bits of
// the last character zero, no white space. Anything else gives none.
std::optional<std::string> base64_decode(std::string_view text);

// Ed25519 (RFC 8032): a 32-byte public key, a 64-byte signature. Wrong sizes do not verify.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// A minisign public key: algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: "Ed" signs the message itself, "ED" its BLAKE2b-512 digest; the global
// signature covers the signature bytes followed by the trusted comment.
struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as either of its two base64 forms: the whole public-key file base64-encoded (its
// "untrusted comment:" line and its key line, as an update feed or the static configuration carry it;
// its length varies with the comment), or the bare key line of that file (56 characters).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64);
// The whole .minisig file, base64-encoded: untrusted comment, signature line, trusted comment, global
// signature line. A carriage return before each line feed is accepted.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64);

// Checks that the key made the signature over the message and over the trusted comment.
Status minisign_verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message);
// Both parsings and the check in one.
Status minisign_verify(std::string_view message, std::string_view public_key_base64,
                       std::string_view signature_base64);

// Bytes from the system's cryptographic random source.
std::string random_bytes(std::size_t count);

}  // namespace zvk
