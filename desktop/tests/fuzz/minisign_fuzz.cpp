// Base64 and the minisign readers on arbitrary bytes: strict base64 is canonical (what decodes encodes
// back to the same text), and no key or signature file, however broken, makes the readers misbehave.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto decoded = zvk::base64_decode(input); decoded && zvk::base64_encode(*decoded) != input)
    std::abort();
  const std::string encoded = zvk::base64_encode(input);
  if (zvk::base64_decode(encoded) != std::string(input)) std::abort();

  // The input as the file itself (base64-encoded, as feeds carry it) and as already-encoded text.
  for (const std::string_view text : {std::string_view(encoded), input}) {
    auto key = zvk::parse_minisign_public_key(text);
    auto signature = zvk::parse_minisign_signature(text);
    if (key.ok() && signature.ok()) {
      // Random bytes do not make a valid signature.
      if (zvk::minisign_verify(*key, *signature, "message").ok()) std::abort();
    }
  }
  return 0;
}
