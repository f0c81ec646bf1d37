/*
 * Unit-tests the manifest functions one at a time. They cover building the manifest URL from the
 * web URL, parsing the object and array JSON forms with their exact error sentences, the shape
 * rules for file, digest, version and size, the four-line signed text, Ed25519 signature checking
 * against a hex public key, the built-in trust key, and the installed record's text. Each test is
 * table-driven and reports the failing case by its input or label.
 */
#include "engine/bundle/engine_manifest.h"

#include <gtest/gtest.h>

#include "bundle_test_support.h"
#include "engine/bundle/engine_trust_key.h"

namespace zvk {
namespace {

using testing::SigningKey;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The file's hex part equals the first 16 characters of kDigest, which the shape check requires.
const std::string kFile = "zvk-desktop-host-0123456789abcdef.mjs";

Manifest valid_manifest() {
  // Version 1, 1024 bytes and no signature: the baseline each table case changes.
  return Manifest{1, kFile, kDigest, 1024, std::nullopt};
}

TEST(EngineManifestTest, TheManifestUrlIsTheWebUrlWithoutItsTrailingSlashes) {
  struct Case {
    const char* web;
    const char* want;
  };
  // Trailing slashes are dropped, scheme and host are lower-cased, and a base path is kept before
  // /desktop-engine/manifest.json.
  const Case cases[] = {
      {"https://app.example", "https://app.example/desktop-engine/manifest.json"},
      {"https://app.example/", "https://app.example/desktop-engine/manifest.json"},
      {"https://app.example//", "https://app.example/desktop-engine/manifest.json"},
      {"http://127.0.0.1:4000/base/", "http://127.0.0.1:4000/base/desktop-engine/manifest.json"},
      {"HTTPS://App.Example", "https://app.example/desktop-engine/manifest.json"},
  };
  for (const auto& c : cases) {
    auto url = engine_manifest_url(c.web);
    ASSERT_TRUE(url.ok()) << c.web;
    EXPECT_EQ(*url, c.want) << c.web;
  }
  // Empty, schemeless, space-containing and unclosed-bracket inputs all fail with the same
  // sentence prefix.
  for (const char* bad : {"", "not a url", "http://exa mple", "http://[::1"}) {
    auto url = engine_manifest_url(bad);
    ASSERT_FALSE(url.ok()) << bad;
    EXPECT_TRUE(url.error().sentence().starts_with("Invalid desktop engine manifest URL: ")) << bad;
  }
}

TEST(EngineManifestTest, TheReaderTakesTheObjectAndTheArrayForm) {
  const Manifest plain = valid_manifest();
  Manifest signed_one = plain;
  signed_one.signature = "abcd";
  struct Case {
    std::string json;
    Manifest want;
  };
  const std::string members =
      R"("manifestVersion":1,"file":")" + kFile + R"(","sha256":")" + kDigest + R"(","bytes":1024)";
  // The object form ignores unknown members and member order, and a null signature equals an
  // absent one. The array form is positional, with an optional fifth element for the signature.
  const Case cases[] = {
      {"{" + members + "}", plain},
      {" \t\r\n{" + members + "}\n ", plain},
      {"{" + members + R"(,"signature":null})", plain},
      {"{" + members + R"(,"signature":"abcd"})", signed_one},
      {R"({"extra":{"deep":[1,2]},"signature":"abcd",)" + members + R"(,"z":null})", signed_one},
      {R"([1,")" + kFile + R"(",")" + kDigest + R"(",1024])", plain},
      {R"([1,")" + kFile + R"(",")" + kDigest + R"(",1024,null])", plain},
      {R"([1,")" + kFile + R"(",")" + kDigest + R"(",1024,"abcd"])", signed_one},
  };
  for (const auto& c : cases) {
    auto read = parse_engine_manifest(c.json);
    ASSERT_TRUE(read.ok()) << c.json << ": " << read.error().sentence();
    EXPECT_EQ(*read, c.want) << c.json;
  }
}

TEST(EngineManifestTest, TheReaderRefusesAnythingElse) {
  const std::string file = R"(")" + kFile + R"(")";
  const std::string sha = R"(")" + kDigest + R"(")";
  struct Case {
    std::string json;
    std::string want;
  };
  // Errors name the first problem found. 18446744073709551616 is one past the u64 maximum and is
  // reported as a floating point. Arrays must have 4 or 5 elements.
  const Case cases[] = {
      {"", "JSON text ends before its value is complete"},
      {R"({"manifestVersion":1,"file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":1} x)",
       "JSON value is followed by more text at byte 156"},
      {R"({"manifestVersion":1,"manifestVersion":1})",
       "JSON object names the member \"manifestVersion\" twice"},
      {R"({"file":)" + file + "}", "missing field `manifestVersion`"},
      {R"({"manifestVersion":1,"bytes":1})", "missing field `file`"},
      {R"({"manifestVersion":1,"file":)" + file + "}", "missing field `sha256`"},
      {R"({"manifestVersion":1,"file":)" + file + R"(,"sha256":)" + sha + "}", "missing field `bytes`"},
      {R"({"manifestVersion":-1,"file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":1})",
       "invalid value: integer -1, expected u64"},
      {R"({"manifestVersion":1.0,"file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":1})",
       "invalid type: floating point 1.0, expected u64"},
      {R"({"manifestVersion":1,"file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":1e3})",
       "invalid type: floating point 1000.0, expected u64"},
      {R"({"manifestVersion":1,"file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":18446744073709551616})",
       "invalid type: floating point 1.8446744073709552e+19, expected u64"},
      {R"({"manifestVersion":"1","file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":1})",
       "invalid type: string \"1\", expected u64"},
      {R"({"manifestVersion":1,"file":7,"sha256":)" + sha + R"(,"bytes":1})",
       "invalid type: integer 7, expected a string"},
      {R"({"manifestVersion":1,"file":)" + file + R"(,"sha256":)" + sha + R"(,"bytes":1,"signature":5})",
       "invalid type: integer 5, expected a string"},
      {"[1," + file + "," + sha + "]", "invalid length 3, expected struct Manifest with 5 elements"},
      {"[1," + file + "," + sha + R"(,1,null,"x"])", "invalid length 6, expected fewer elements in array"},
      {"7", "invalid type: integer 7, expected struct Manifest"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct Manifest"},
      {"true", "invalid type: boolean true, expected struct Manifest"},
      {"null", "invalid type: null, expected struct Manifest"},
  };
  for (const auto& c : cases) {
    auto read = parse_engine_manifest(c.json);
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error().sentence(), c.want) << c.json;
  }
}

TEST(EngineManifestTest, TheShapeKeepsTheFileNameInsideTheBundlesFolder) {
  struct Case {
    const char* what;
    void (*change)(Manifest&);
    bool want;
  };
  // File is "zvk-desktop-host-" (17 characters), then 16 hex characters, then ".mjs". Index 17 is
  // the first hex character, so "middle differs" breaks its match with the digest.
  const Case cases[] = {
      {"valid", [](Manifest&) {}, true},
      {"one byte", [](Manifest& m) { m.bytes = 1; }, true},
      {"version 2", [](Manifest& m) { m.manifestVersion = 2; }, false},
      {"version 0", [](Manifest& m) { m.manifestVersion = 0; }, false},
      {"no bytes", [](Manifest& m) { m.bytes = 0; }, false},
      {"upper-case digest", [](Manifest& m) { m.sha256[20] = 'A'; }, false},
      {"upper-case digest and file",
       [](Manifest& m) {
         // Index 3 of the digest and index 20 of the file are the same hex position. They still
         // match each other, yet the case fails because upper-case hex is refused.
         m.sha256[3] = 'A';
         m.file[20] = 'A';
       },
       false},
      {"digest of 63", [](Manifest& m) { m.sha256.pop_back(); }, false},
      {"digest of 65", [](Manifest& m) { m.sha256.push_back('0'); }, false},
      {"digest not hex", [](Manifest& m) { m.sha256[40] = 'g'; }, false},
      {"middle differs", [](Manifest& m) { m.file[17] = '1'; }, false},
      {"upper-case file", [](Manifest& m) { m.file = "ZVK-desktop-host-0123456789abcdef.mjs"; }, false},
      {"separator", [](Manifest& m) { m.file = "zvk-desktop-host-0123456789abcdef/.mjs"; }, false},
      {"parent folder", [](Manifest& m) { m.file = "../desktop-host-0123456789abcdef.mjs"; }, false},
      {"dot dot inside", [](Manifest& m) { m.file = "zvk-desktop-host-0123456789abcdef..mjs"; }, false},
      {"a scheme", [](Manifest& m) { m.file = "https://x.example/0123456789abcdef.mjs"; }, false},
      {"absolute", [](Manifest& m) { m.file = "/tmp/zvk-desktop-host-0123456789abcdef.mjs"; }, false},
      {"another extension", [](Manifest& m) { m.file = "zvk-desktop-host-0123456789abcdef.js"; }, false},
      {"longer", [](Manifest& m) { m.file += "x"; }, false},
  };
  for (const auto& c : cases) {
    Manifest m = valid_manifest();
    c.change(m);
    EXPECT_EQ(check_manifest_shape(m), c.want) << c.what;
  }
}

TEST(EngineManifestTest, TheSignedTextIsFourLinesWithoutAFinalLineFeed) {
  // The lines are a fixed versioned prefix, file, digest and byte count, joined by line feeds with
  // none after the last.
  EXPECT_EQ(manifest_signed_text(valid_manifest()),
            "zvk-desktop-engine-manifest/1\n" + kFile + "\n" + kDigest + "\n1024");
  Manifest big = valid_manifest();
  // The u64 maximum is written in full decimal, not in exponent form.
  big.bytes = 18446744073709551615u;
  EXPECT_TRUE(manifest_signed_text(big).ends_with("\n18446744073709551615"));
}

TEST(EngineManifestTest, OnlyTheTrustedKeyOverTheSignedTextVerifies) {
  SigningKey trusted;
  SigningKey other;
  const Manifest good = trusted.signed_manifest(valid_manifest());
  const std::string& signature = *good.signature;
  // Swaps one hex character between '0' and anything else, keeping the string valid hex but
  // changing its value.
  auto flip_hex = [](std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
  };
  struct Case {
    const char* what;
    Manifest manifest;
    bool want;
  };
  Manifest upper = good;
  // Upper-case signature hex still verifies, unlike the manifest's own lower-case-only fields.
  for (auto& c : *upper.signature)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto with = [&](auto change) {
    Manifest m = good;
    change(m);
    return m;
  };
  // A signature is 128 hex characters (64 bytes). 127 is an odd length, 126 is 63 bytes and 130 is
  // 65 bytes, and each is refused.
  const Case cases[] = {
      {"the trusted key", good, true},
      {"upper-case hex", upper, true},
      {"another key", other.signed_manifest(valid_manifest()), false},
      {"no signature", valid_manifest(), false},
      {"file changed", with([](Manifest& m) { m.file[18] = 'f'; }), false},
      {"digest changed", with([&](Manifest& m) { m.sha256 = flip_hex(m.sha256, 63); }), false},
      {"length changed", with([](Manifest& m) { m.bytes = 1025; }), false},
      {"signature byte flipped", with([&](Manifest& m) { m.signature = flip_hex(signature, 10); }), false},
      {"127 characters", with([&](Manifest& m) { m.signature = signature.substr(0, 127); }), false},
      {"63 bytes", with([&](Manifest& m) { m.signature = signature.substr(0, 126); }), false},
      {"65 bytes", with([&](Manifest& m) { m.signature = signature + "00"; }), false},
      {"a letter g", with([&](Manifest& m) { m.signature = "g" + signature.substr(1); }), false},
      {"white space", with([&](Manifest& m) { m.signature = " " + signature.substr(1); }), false},
      {"empty", with([](Manifest& m) { m.signature = ""; }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_manifest_signature(true, c.manifest, trusted.public_hex()), c.want) << c.what;
    // When signatures are not required the result is true whatever the manifest holds.
    EXPECT_TRUE(verify_manifest_signature(false, c.manifest, trusted.public_hex()))
        << c.what << ": without the requirement nothing is looked at";
  }
  EXPECT_FALSE(verify_manifest_signature(true, good, "not a key"));
  // A malformed key or a 62-character key (31 bytes) refuses even a good signature.
  EXPECT_FALSE(verify_manifest_signature(true, good, trusted.public_hex().substr(0, 62)));
}

TEST(EngineManifestTest, TheBuiltInTrustKeyIsAnEd25519PublicKey) {
  const std::string_view key = engine_trust_key();
  // 64 lower-case hex characters decode to 32 bytes, the Ed25519 public key size, and re-encoding
  // with hex_lower must give back the same text.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string_view::npos);
  std::string bytes;
  for (std::size_t i = 0; i < key.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(key.substr(i, 2)), nullptr, 16)));
  EXPECT_EQ(bytes.size(), 32u);
  EXPECT_EQ(hex_lower(bytes), key);
  // A signature that the built-in key cannot have made does not verify under it.
  SigningKey test_key;
  // A test key's signature must not verify under the built-in key.
  EXPECT_FALSE(verify_manifest_signature(true, test_key.signed_manifest(valid_manifest()), key));
}

TEST(EngineManifestTest, TheInstalledRecordKeepsTheDeclaredOrder) {
  Manifest m = valid_manifest();
  // The record writes members in declaration order and adds a signature member only when one is
  // set.
  EXPECT_EQ(*write_bundle_record(m),
            R"({"manifestVersion":1,"file":")" + kFile + R"(","sha256":")" + kDigest + R"(","bytes":1024})");
  m.signature = "ab\"\n";
  // Quote and line feed in the signature are escaped, and parsing the record gives back an equal
  // Manifest.
  EXPECT_EQ(*write_bundle_record(m), R"({"manifestVersion":1,"file":")" + kFile + R"(","sha256":")" +
                                         kDigest + R"(","bytes":1024,"signature":"ab\"\n"})");
  auto back = parse_engine_manifest(*write_bundle_record(m));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);
}

}  // namespace
}  // namespace zvk
