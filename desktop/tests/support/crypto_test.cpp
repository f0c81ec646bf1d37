/*
 * Tests the crypto support code: SHA-256 in three output forms, strict hex and base64 codecs,
 * Ed25519 verification against published vectors, minisign key and signature parsing and
 * verification, and random_bytes. The minisign suite runs the minisign command-line tool, which
 * must be on the PATH, to make two key pairs once in a shared temporary directory and to sign
 * messages on demand. Keys and signature files are handed to the verifier base64-encoded as whole
 * files, and each refusal is checked by its error sentence.
 */
#include "support/crypto.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/files.h"
#include "test_dir.h"

namespace zvk {
namespace {

using zvk::test::TestDir;

// Test-only hex decoding with no validation: it reads two digits per byte, so "0aff" gives the
// bytes 0x0a and 0xff, and a trailing odd digit is dropped.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Sha256, KnownDigestsInHexAndBase64) {
  struct Case {
    std::string input;
    const char* hex;
    const char* base64;
  };
  // The million-byte case has no base64 value, and a null pointer skips that check.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       nullptr},
  };
  for (const auto& c : cases) {
    // Failure messages show at most the first ten characters so the long input does not flood the
    // log.
    const std::string shown = c.input.substr(0, 10);
    EXPECT_EQ(sha256_hex(c.input), c.hex) << shown;
    if (c.base64) {
      EXPECT_EQ(sha256_base64(c.input), c.base64) << shown;
    }
    // The raw digest, written out with hex_lower, must equal sha256_hex's text.
    auto raw = sha256(c.input);
    EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())), c.hex)
        << shown;
  }
}

TEST(Hex, DecodesTwoDigitsPerByteOfEitherCaseAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Odd length, non-hex digits, spaces at either end, separators, an embedded NUL and non-ASCII
  // bytes are all refused; both letter cases are accepted.
  const Case cases[] = {
      {"", std::string()},
      {"00ff7f", std::string("\x00\xff\x7f", 3)},
      {"DEADbeef", std::string("\xde\xad\xbe\xef")},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"ab ", std::nullopt},
      {" ab", std::nullopt},
      {"a:b0", std::nullopt},
      {std::string("a\0", 2), std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex_decode(c.text), c.want) << '"' << c.text << '"';
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  // 256 bytes give 512 hex characters, so offset 504 holds the last four bytes.
  EXPECT_EQ(hex_lower(all).substr(0, 8), "00010203");
  EXPECT_EQ(hex_lower(all).substr(504), "fcfdfeff");
  EXPECT_EQ(hex_decode(hex_lower(all)), all);
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  // Each pair is checked in both directions, including the padded lengths 1, 2, 4 and 5.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded) << plain;
    EXPECT_EQ(base64_decode(encoded), std::optional<std::string>(plain)) << encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, DecodingIsStrict) {
  // Refused: missing or misplaced padding, padding in the middle, whitespace or line feeds
  // anywhere, the URL-safe letters, and final characters whose bits past the last whole byte are
  // not zero.
  const char* cases[] = {
      "Zg",   "Zg=",  "Zm9vY", "Zh==",  // unused bits set
      "Zm9=",                           // unused bits set
      "Z===", "====", "=Zg=",  "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm9v ", "Zm9-", "Zm9_", "Zm\tv",
  };
  for (const char* c : cases)
    EXPECT_EQ(base64_decode(c), std::nullopt) << '"' << c << '"';
  EXPECT_EQ(base64_decode(std::string("Zm\0v", 4)), std::nullopt);
  // A byte at or above 0x80 must be refused rather than used as a table index.
  EXPECT_EQ(base64_decode("Zm\x9fv"), std::nullopt) << "a byte outside the alphabet with its high bit set";
}

// RFC 8032 section 7.1, TEST 1, 2, 3 and SHA(abc).
struct Ed25519Vector {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};
// Hex-encoded key, message and signature per vector, with the first message empty; each is decoded
// by unhex before use.
const Ed25519Vector kRfc8032[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe"
     "24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb430"
     "2aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716e"
     "d28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643c"
     "e80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c138a"
     "c17ad9bef1177331a704"},
};

TEST(Ed25519, RfcVectorsVerifyAndAnyChangeFails) {
  for (const auto& v : kRfc8032) {
    const std::string key = unhex(v.public_key), message = unhex(v.message), sig = unhex(v.signature);
    EXPECT_TRUE(ed25519_verify(key, message, sig)) << v.name;

    std::string other_message = message + "x";
    EXPECT_FALSE(ed25519_verify(key, other_message, sig)) << v.name;
    std::string bad_sig = sig;
    // One flipped bit in the signature, and below in the key, must each make verification fail.
    bad_sig[5] ^= 1;
    EXPECT_FALSE(ed25519_verify(key, message, bad_sig)) << v.name;
    std::string bad_key = key;
    bad_key[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(bad_key, message, sig)) << v.name;
    // A signature one byte short or long, or a 31-byte key, is refused by length alone.
    EXPECT_FALSE(ed25519_verify(key, message, sig.substr(0, 63))) << v.name;
    EXPECT_FALSE(ed25519_verify(key, message, sig + '\0')) << v.name;
    EXPECT_FALSE(ed25519_verify(key.substr(0, 31), message, sig)) << v.name;
  }
  // A key of one vector does not verify another vector's signature.
  EXPECT_FALSE(ed25519_verify(unhex(kRfc8032[0].public_key), "", unhex(kRfc8032[1].signature)));
}

// Keys and signatures made by the minisign tool itself, once for the whole suite.
class Minisign : public ::testing::Test {
 protected:
  // Both key pairs are made once for the whole suite; a failed tool run inside run() only ends
  // that helper, so later tests fail on missing files.
  static void SetUpTestSuite() {
    dir_ = new TestDir();
    make_key("a");
    make_key("b");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  static void run(const std::string& command) {
    // Output is discarded and stdin comes from /dev/null so the tool can never wait for input; any
    // nonzero status fails the assertion.
    int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
    ASSERT_EQ(status, 0) << command;
  }

  static void make_key(const std::string& name) {
    run("minisign -G -W -p " + path(name + ".pub") + " -s " + path(name + ".sec"));
  }

  // Signs `message` with key `key`; `legacy` makes an "Ed" signature instead of the prehashed "ED".
  static std::string sign(const std::string& key, const std::string& message, const std::string& comment,
                          bool legacy = false) {
    // Each signature gets a new message file, so later calls never overwrite an earlier one's
    // signature.
    static int counter = 0;
    const std::string file = path("msg" + std::to_string(++counter));
    EXPECT_TRUE(replace_file_atomically(file, message).ok());
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + path(key + ".sec") + " -m " + file +
        " -t '" + comment + "'");
    // An empty result means the tool wrote no signature file, which callers assert against.
    return read_file(file + ".minisig").value_or("");
  }

  static std::string key_file(const std::string& key) { return read_file(path(key + ".pub")).value_or(""); }
  // The key line is the text between the first and second line feeds, after the comment line.
  static std::string key_line(const std::string& key) {
    std::string text = key_file(key);
    std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  static TestDir* dir_;
};
TestDir* Minisign::dir_ = nullptr;

TEST_F(Minisign, BothSignatureKindsVerifyWithBothKeyForms) {
  // A 100000-byte body makes the message far larger than a short string.
  const std::string message = "update package\n" + std::string(100000, '\x01');
  for (bool legacy : {false, true}) {
    const std::string sig = sign("a", message, "timestamp:1700000000", legacy);
    ASSERT_FALSE(sig.empty());
    auto parsed = parse_minisign_signature(base64_encode(sig));
    ASSERT_TRUE(parsed.ok()) << parsed.error().sentence();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1700000000");

    const std::string whole_file = base64_encode(key_file("a"));
    // The tool writes the key id in its comment without leading zeros, so the file's length varies
    // with the id; a key file with a shorter comment is the same key.
    const std::string short_comment =
        base64_encode("untrusted comment: minisign public key 1\n" + key_line("a") + "\n");
    // The key is given three ways: the whole file in base64, the bare key line as written by the
    // tool, and a file with a shorter comment.
    for (const std::string& key : {whole_file, key_line("a"), short_comment}) {
      Status verified = minisign_verify(message, key, base64_encode(sig));
      EXPECT_TRUE(verified.ok()) << (legacy ? "Ed " : "ED ") << key << ": "
                                 << (verified.ok() ? "" : verified.error().sentence());
    }
  }
}

TEST_F(Minisign, TheToolsKeyFileIsACommentNamingTheKeyIdAndTheKeyLine) {
  for (const char* name : {"a", "b"}) {
    const std::string file = key_file(name);
    ASSERT_TRUE(file.ends_with("\n")) << file;
    const std::size_t newline = file.find('\n');
    const std::string comment = file.substr(0, newline);
    const std::string line = key_line(name);
    EXPECT_EQ(file, comment + "\n" + line + "\n") << "two lines, each ended by a line feed";

    auto raw = base64_decode(line);
    ASSERT_TRUE(raw.has_value()) << line;
    // 42 bytes is 2 for the algorithm, 8 for the id and 32 for the key.
    ASSERT_EQ(raw->size(), 42u) << "\"Ed\", an 8-byte key id, a 32-byte Ed25519 key";
    EXPECT_EQ(raw->substr(0, 2), "Ed");

    // The comment names the key id as a little-endian number in upper-case hex, without leading zeros.
    std::uint64_t id = 0;
    // The id bytes are read from last to first, so bytes 01 00 00 00 00 00 00 00 give id 1 and the
    // comment ends in "1".
    for (int i = 7; i >= 0; --i)
      id = id << 8 | static_cast<unsigned char>((*raw)[2 + static_cast<std::size_t>(i)]);
    char hex[17];
    // At most 16 hex digits plus the terminator fit in 17 chars.
    std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(id));
    EXPECT_EQ(comment, std::string("untrusted comment: minisign public key ") + hex);

    auto parsed = parse_minisign_public_key(base64_encode(file));
    ASSERT_TRUE(parsed.ok()) << parsed.error().sentence();
    // The parser's id and key must be exactly the bytes after the 2-byte algorithm tag.
    EXPECT_EQ(std::string(parsed->key_id.begin(), parsed->key_id.end()), raw->substr(2, 8));
    EXPECT_EQ(std::string(parsed->key.begin(), parsed->key.end()), raw->substr(10));
  }
}

TEST_F(Minisign, EmptyMessageAndCarriageReturnsVerify) {
  const std::string sig = sign("a", "", "empty");
  EXPECT_TRUE(minisign_verify("", base64_encode(key_file("a")), base64_encode(sig)).ok());
  std::string crlf;
  for (char c : sig)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(minisign_verify("", base64_encode(key_file("a")), base64_encode(crlf)).ok());
}

TEST_F(Minisign, ForgeriesAreRefusedWithTheirReason) {
  const std::string message = "the real package";
  const std::string good = sign("a", message, "trusted text");
  const std::string legacy = sign("a", message, "trusted text", true);
  const std::string by_b = sign("b", message, "trusted text");

  auto replace_line = [](const std::string& file, int index, const std::string& line) {
    std::string out;
    std::size_t pos = 0;
    for (int i = 0; pos < file.size(); ++i) {
      std::size_t end = file.find('\n', pos);
      out += (i == index ? line : file.substr(pos, end - pos)) + "\n";
      pos = end + 1;
    }
    return out;
  };
  auto line = [](const std::string& file, int index) {
    std::size_t pos = 0;
    for (int i = 0; i < index; ++i)
      pos = file.find('\n', pos) + 1;
    return file.substr(pos, file.find('\n', pos) - pos);
  };
  // b's signature with a's key id written in: the id matches, the signature does not.
  std::string b_raw = *base64_decode(line(by_b, 1));
  std::string a_raw = *base64_decode(line(good, 1));
  // The signature line is 2 algorithm bytes, 8 key-id bytes and the signature; splicing in a's id
  // makes the key lookup pass so only the signature check can refuse it.
  std::string b_with_a_id = b_raw.substr(0, 2) + a_raw.substr(2, 8) + b_raw.substr(10);
  // The prehashed signature relabelled as a direct one, and the other way round.
  std::string relabelled_ed = "Ed" + a_raw.substr(2);
  std::string relabelled_ED = "ED" + base64_decode(line(legacy, 1))->substr(2);

  struct Case {
    const char* name;
    std::string message;
    std::string signature_file;
    const char* want;
  };
  const Case cases[] = {
      {"tampered message", "the real packagE", good, "the signature does not match the data"},
      {"longer message", message + "\n", good, "the signature does not match the data"},
      {"tampered message (Ed)", "the real packagE", legacy, "the signature does not match the data"},
      {"another key", message, by_b, "the signature was made with another key"},
      {"another key, key id rewritten", message, replace_line(by_b, 1, base64_encode(b_with_a_id)),
       "the signature does not match the data"},
      {"ED relabelled Ed", message, replace_line(good, 1, base64_encode(relabelled_ed)),
       "the signature does not match the data"},
      {"Ed relabelled ED", message, replace_line(legacy, 1, base64_encode(relabelled_ED)),
       "the signature does not match the data"},
      {"tampered trusted comment", message, replace_line(good, 2, "trusted comment: trusted texT"),
       "the trusted comment does not match its signature"},
      {"trusted comment of another signature", message,
       replace_line(good, 3, line(sign("a", message, "other"), 3)),
       "the trusted comment does not match its signature"},
      {"unknown algorithm", message, replace_line(good, 1, base64_encode("Xx" + a_raw.substr(2))),
       "the signature uses an unsupported algorithm"},
      {"short signature line", message, replace_line(good, 1, base64_encode(a_raw.substr(0, 73))),
       "the signature is not a minisign signature file"},
      {"no trusted comment", message, replace_line(good, 2, "untrusted comment: x"),
       "the signature is not a minisign signature file"},
      {"missing global signature", message, good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "the signature is not a minisign signature file"},
      {"extra line", message, good + "more\n", "the signature is not a minisign signature file"},
  };
  const std::string key = base64_encode(key_file("a"));
  for (const auto& c : cases) {
    Status verified = minisign_verify(c.message, key, base64_encode(c.signature_file));
    ASSERT_FALSE(verified.ok()) << c.name;
    EXPECT_EQ(verified.error().sentence(), c.want) << c.name;
  }
  // An extra "=" spoils the padding, and the signature file passed as plain text is not base64 at
  // all.
  EXPECT_EQ(minisign_verify(message, key, base64_encode(good) + "=").error().sentence(),
            "the signature is not valid base64");
  EXPECT_EQ(minisign_verify(message, key, good).error().sentence(), "the signature is not valid base64");
}

TEST_F(Minisign, MalformedKeysAreRefused) {
  const std::string file = key_file("a");
  const std::string line = key_line("a");
  std::string raw = *base64_decode(line);
  struct Case {
    const char* name;
    std::string key_base64;
    const char* want;
  };
  const Case cases[] = {
      {"not base64", "not a key", "the public key is not valid base64"},
      {"key file as text", file, "the public key is not valid base64"},
      {"empty", "", "the public key is not a minisign public-key file"},
      {"no comment line", base64_encode(line + "\n"), "the public key is not a minisign public-key file"},
      {"extra line", base64_encode(file + "x\n"), "the public key is not a minisign public-key file"},
      {"short key", base64_encode(raw.substr(0, 41)), "the public key is not a minisign public-key file"},
      {"wrong algorithm",
       base64_encode("untrusted comment: k\n" + base64_encode("ED" + raw.substr(2)) + "\n"),
       "the public key uses an unsupported algorithm"},
      {"short key in file", base64_encode("untrusted comment: k\n" + base64_encode(raw.substr(0, 41)) + "\n"),
       "the public key is not a minisign key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_minisign_public_key(c.key_base64);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().sentence(), c.want) << c.name;
  }
}

// Zero bytes gives an empty string; two 32-byte draws must differ from each other and from all
// zeros.
TEST(RandomBytes, GivesTheCountAskedForAndDiffersEachTime) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  std::string a = random_bytes(32), b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
}

}  // namespace
}  // namespace zvk
