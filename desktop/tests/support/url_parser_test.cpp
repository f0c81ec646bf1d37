// What the standard's test data does not reach: the IDNA settings through libidn2, the URL record and
// origin as values, form-urlencoded bodies, and inputs of pathological shape.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/url.h"

namespace zvk {
namespace {

TEST(UrlHost, DomainToAsciiFollowsTheStandardsUts46Settings) {
  struct Case {
    const char* input;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"http://faß.de/", "xn--fa-hia.de"},                  // non-transitional: sharp s stays
      {"http://ΣΑΣ.gr/", "xn--mxa9ab.gr"},                  // mapped to lower case before Punycode
      {"http://💩.la/", "xn--ls8h.la"},                      // valid in UTS #46 though IDNA2008 disallows it
      {"http://xn--ls8h.la/", "xn--ls8h.la"},               // the same label given as Punycode
      {"http://ab--c.ü/", "ab--c.xn--tda"},                 // CheckHyphens off: hyphens at 3 and 4
      {"http://-ü-.x/", "xn-----xka.x"},                    // CheckHyphens off: leading and trailing hyphen
      {"http://qa--ü.com/", "xn--qa---3ra.com"},            // a hyphen retry whose label holds a "q"
      {"http://s\u035ao-/", "xn--so--qnc"},                 // trailing hyphen after a combining mark
      {"http://xn--so--qnc/", "xn--so--qnc"},               // ... and its Punycode parses back to itself
      {"http://a_ü.x/", "xn--a_-yka.x"},                    // UseSTD3ASCIIRules off
      {"http://Ⅻ.com/", "xii.com"},                         // compatibility mapping to ASCII
      {"http://a\u00adb.com/", "ab.com"},                   // ignored code point
      {"http://a。b/", "a.b"},                              // ideographic full stop separates labels
      {"http://０Ｘｃ０．０２５０．０１/", "192.168.0.1"},  // mapped, then an IPv4 address
      {"http://ü\u200d.com/", std::nullopt},                // CheckJoiners: ZWJ without a virama
      {"http://\u0661a.com/", std::nullopt},                // CheckBidi
      {"http://xn--a.com/", std::nullopt},                  // invalid Punycode
      {"http://\u00ad/", std::nullopt},                     // empty after mapping
      {"http://a％41.com/", std::nullopt},                  // maps to a forbidden domain code point
      {"http://⒈com/", std::nullopt},                       // disallowed
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(url) << c.input << " -> " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->hostname(), *c.host) << c.input;
  }
}

TEST(UrlRecord, OriginIsATupleForSpecialSchemesAndOpaqueElse) {
  const auto url = Url::parse("HTTPS://User:Pw@Example.COM:443/a/../b?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port_number(), std::nullopt);  // default port elided
  const UrlOrigin origin = url->origin();
  EXPECT_FALSE(origin.opaque);
  EXPECT_EQ(origin.scheme, "https");
  EXPECT_EQ(origin.host.kind, UrlHost::Kind::Domain);
  EXPECT_EQ(origin.host.domain, "example.com");
  EXPECT_EQ(origin.serialize(), "https://example.com");
  EXPECT_EQ(url->href(), "https://User:Pw@example.com/b?x#y");

  const auto deep_link = Url::parse("zvk-quorvel://open/trade?symbol=X#top");
  ASSERT_TRUE(deep_link);
  EXPECT_FALSE(deep_link->is_special());
  EXPECT_EQ(deep_link->host_record()->kind, UrlHost::Kind::Opaque);
  EXPECT_EQ(deep_link->pathname(), "/trade");
  EXPECT_TRUE(deep_link->origin().opaque);
  EXPECT_EQ(deep_link->origin().serialize(), "null");

  const auto ipv6 = Url::parse("http://[0:0:0:0:0:ffff:7f00:1]:8080/");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->origin().serialize(), "http://[::ffff:7f00:1]:8080");
}

TEST(UrlRecord, SettingAndRemovingTheQueryKeepsTheRestOfTheUrl) {
  auto url = Url::parse("https://h/p?old#f");
  ASSERT_TRUE(url);
  url->set_search("?a b'#c");
  EXPECT_EQ(url->href(), "https://h/p?a%20b%27%23c#f");
  url->set_search(std::nullopt);
  EXPECT_EQ(url->href(), "https://h/p#f");
  EXPECT_EQ(url->query_record(), std::nullopt);
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "https://h/p");

  auto opaque = Url::parse("data:x  ?q");
  ASSERT_TRUE(opaque);
  opaque->set_search("");
  EXPECT_EQ(opaque->href(), "data:x");  // trailing spaces would otherwise be lost on reparsing
}

TEST(FormUrlencoded, ParsesAndSerialisesAsTheStandardSays) {
  struct Case {
    const char* input;
    FormPairs pairs;
    const char* serialized;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"a=b&&c&=d&", {{"a", "b"}, {"c", ""}, {"", "d"}}, "a=b&c=&=d"},
      {"a+b=c%20d%2B", {{"a b", "c d+"}}, "a+b=c+d%2B"},
      {"x=%zz%", {{"x", "%zz%"}}, "x=%25zz%25"},
      {"%C3%A9=%F0%9F%98%80", {{"\u00e9", "\U0001F600"}}, "%C3%A9=%F0%9F%98%80"},
      {"bad=%FF%C3", {{"bad", "\ufffd\ufffd"}}, "bad=%EF%BF%BD%EF%BF%BD"},
      {"%EF%BB%BFk=v", {{"\ufeffk", "v"}}, "%EF%BB%BFk=v"},  // no BOM is stripped
      {"a=b=c", {{"a", "b=c"}}, "a=b%3Dc"},
      {"*-._~!'()=1", {{"*-._~!'()", "1"}}, "*-._%7E%21%27%28%29=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << c.input;
    EXPECT_EQ(serialize_form_urlencoded(c.pairs), c.serialized) << c.input;
  }
}

TEST(UrlParser, PathologicalMegabyteInputsParseInOnePass) {
  constexpr std::size_t kSize = 1 << 20;
  auto repeat = [](std::string_view unit, std::size_t size) {
    std::string s;
    while (s.size() < size)
      s.append(unit);
    return s;
  };
  struct Case {
    std::string input;
    bool parses;
  };
  const Case cases[] = {
      {"http://" + repeat(".", kSize) + "/", true},
      {"http://a/" + repeat("../", kSize), true},
      {"http://a/" + repeat("./%2e/", kSize), true},
      {"http://a/" + repeat("/", kSize), true},
      {"http://a/?" + repeat("%", kSize), true},
      {"http://" + repeat("%", kSize), false},
      {"http://[" + repeat("1:", kSize) + "]", false},
      {"http://" + repeat("1.", kSize), false},
      {"http://" + repeat("@", kSize) + "a", true},
      {"file:" + repeat("\\C|", kSize), true},
      {"sc:" + repeat(" ", kSize) + "x", true},
      {repeat("a", kSize) + ":" + repeat("/", kSize), true},
      {"http://" + repeat("\u00fc.", kSize / 3) + "x/", true},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    EXPECT_EQ(url.has_value(), c.parses) << c.input.substr(0, 40);
    if (url) {
      EXPECT_LE(url->href().size(), 3 * c.input.size() + 16) << c.input.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace zvk
