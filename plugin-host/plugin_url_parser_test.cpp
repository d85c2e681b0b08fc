/*
 * Checks PluginURLParser against tables of inputs and expected serialized URLs: parsing an
 * absolute URL, resolving against a base, the separate fields, and the static helpers one at a
 * time. Each table case goes through parse. When it should succeed, href turns the result back
 * into a string so the whole URL is compared at once. A null expectation means parse must return
 * nothing.
 */
#include "plugin-host/plugin_url_parser.h"

#include <gtest/gtest.h>

namespace velto::pluginhost {
namespace {

// Rebuilds the full URL from its fields: protocol, then "//" and the authority only when authority
// is set, then pathname, search and hash. search and hash already carry their "?" and "#", so they
// are appended as they are.
std::string href(const PluginURL& url) {
  std::string out = url.protocol;
  if (url.authority) {
    out += "//";
    // The password is written only after a non-empty username, and "@" only comes with a username,
    // so a URL holding a password alone would print with neither.
    if (!url.username.empty()) out += url.username + (url.password.empty() ? "" : ":" + url.password) + "@";
    // The hostname of an IPv6 host is kept without brackets, so any ':' marks one and the brackets
    // are put back: "::1" prints as "[::1]".
    out += url.hostname.find(':') != std::string::npos ? "[" + url.hostname + "]" : url.hostname;
    if (!url.port.empty()) out += ":" + url.port;
  }
  return out + url.pathname + url.search + url.hash;
}

TEST(PluginURLParser, ParsesAbsoluteURLsByTheWebsRules) {
  struct Case {
    const char* input;
    const char* expected;  // nullptr: invalid
  };
  // Traced cases: in "0x7f.1" the hex first part is 127 and the last part 1 fills the remaining
  // three bytes, giving 127.0.0.1. "256" alone spans all four bytes, and 256 = 1*256 gives
  // 0.0.1.0. Backslashes act as "/" in the path of a special scheme, but in the query and fragment
  // they are percent-escaped.
  const Case cases[] = {
      {"  http://example.com/a\tb\n  ", "http://example.com/ab"},
      {"HTTP://Example.COM/Path", "http://example.com/Path"},
      {"http://a.com\\b\\c?x\\y#z\\w", "http://a.com/b/c?x%5Cy#z%5Cw"},  // escaped, not turned into "/"
      {"http://a.com:80/", "http://a.com/"},
      {"https://a.com:443", "https://a.com/"},
      {"http://a.com:8080/x", "http://a.com:8080/x"},
      {"http://a.com:65536/", nullptr},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://1.2.3.256/", nullptr},
      {"http://256/", "http://0.0.1.0/"},
      {"http://example.org./", "http://example.org./"},
      {"http:///x", nullptr},
      {"http:/x", nullptr},
      {"file://localhost/etc/hosts", "file:///etc/hosts"},
      {"file:///tmp/a", "file:///tmp/a"},
      {"http://h/a/b/../c/./d", "http://h/a/c/d"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/%2E", "http://h/a/"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://user:pa%20ss@h/", "http://user:pa%20ss@h/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},  // one zero piece isn't compressed
      {"http://[::FFFF:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://[41]:8/", nullptr},  // not an IPv6 address: it would read back as 0.0.0.41
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[v1.x]/", nullptr},
      {"web+x://[::1]/", "web+x://[::1]/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"velto-plugin://notes/index.html?x#y", "velto-plugin://notes/index.html?x#y"},
      {"no-scheme", nullptr},
      {"/just/a/path", nullptr},
      {"", nullptr},
      {"http://a b/", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = PluginURLParser::parse(c.input);
    if (c.expected == nullptr) {
      // On an unexpected success the printed href shows what the parser made of the input.
      EXPECT_FALSE(url.has_value()) << c.input << " gave " << (url ? href(*url) : "");
    } else {
      // ASSERT leaves the test here, so href is never called on an empty optional.
      ASSERT_TRUE(url.has_value()) << c.input;
      EXPECT_EQ(href(*url), c.expected) << c.input;
    }
  }
}

TEST(PluginURLParser, ResolvesAgainstABase) {
  struct Case {
    const char* input;
    const char* base;
    const char* expected;
  };
  // An empty input keeps the base's path and query but drops its fragment. Against an opaque base
  // such as "mailto:" only a fragment-only reference resolves, and "x" fails. A base that doesn't
  // parse makes every input fail.
  const Case cases[] = {
      {"c/d", "http://h/a/b", "http://h/a/c/d"},
      {"../x?q", "http://h/a/b/c", "http://h/a/x?q"},
      {"/root", "http://h/a/b", "http://h/root"},
      {"//other/p", "https://h/a", "https://other/p"},
      {"?only", "http://h/a?old#f", "http://h/a?only"},
      {"#frag", "http://h/a?q#old", "http://h/a?q#frag"},
      {"", "http://h/a?q#frag", "http://h/a?q"},
      {"\\x\\y", "http://h/a/b", "http://h/x/y"},
      {"https://other/", "http://h/", "https://other/"},
      {"#top", "mailto:a@b.c", "mailto:a@b.c#top"},
      {"x", "mailto:a@b.c", nullptr},
      {"x", "not a url", nullptr},
      {"x", "no-scheme/at/all", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = PluginURLParser::parse(c.input, std::string_view(c.base));
    if (c.expected == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " against " << c.base;
    } else {
      ASSERT_TRUE(url.has_value()) << c.input << " against " << c.base;
      EXPECT_EQ(href(*url), c.expected) << c.input << " against " << c.base;
    }
  }
}

TEST(PluginURLParser, FillsEveryField) {
  const auto url = PluginURLParser::parse("https://me:pw@Sub.Example.com:8443/p/q?a=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->protocol, "https:");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "pw");
  EXPECT_EQ(url->hostname, "sub.example.com");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->pathname, "/p/q");
  EXPECT_EQ(url->search, "?a=1");
  EXPECT_EQ(url->hash, "#top");
  EXPECT_TRUE(url->authority);
  EXPECT_TRUE(url->special);

  // A "?" with nothing after it leaves search empty rather than "?". data isn't a special scheme
  // and has no "//", so both flags stay false.
  const auto opaque = PluginURLParser::parse("data:text/plain,hi?");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->authority);
  EXPECT_FALSE(opaque->special);
  EXPECT_EQ(opaque->pathname, "text/plain,hi");
  EXPECT_EQ(opaque->search, "");
}

TEST(PluginURLParser, HelperOperations) {
  // Leading and trailing spaces and control characters go, and tab, CR and LF go from anywhere, so
  // " \x01 a\tb\r\nc \x1f" becomes "abc".
  EXPECT_EQ(PluginURLParser::cleaned(" \x01 a\tb\r\nc \x1f"), "abc");
  // The scheme is lower-cased up to the first ':'. It must be non-empty and start with a letter,
  // so "1ab" and "" give nothing.
  EXPECT_EQ(PluginURLParser::scheme("Web+X.1-z:rest"), "web+x.1-z");
  EXPECT_FALSE(PluginURLParser::scheme("1ab:x").has_value());
  EXPECT_FALSE(PluginURLParser::scheme(":x").has_value());
  // A trailing dot is skipped before the last part is read. "12" and a bare "0x" count as numbers,
  // "12a" doesn't, and in "a.." the last part is empty.
  EXPECT_TRUE(PluginURLParser::endsInNumber("a.0x"));
  EXPECT_TRUE(PluginURLParser::endsInNumber("a.12."));
  EXPECT_FALSE(PluginURLParser::endsInNumber("a.12a"));
  EXPECT_FALSE(PluginURLParser::endsInNumber("a.."));
  // A "0x" prefix reads hex, and a bare "0x" is 0. A leading 0 reads octal, so "010" is 8 and "09"
  // fails. An overlong number is refused.
  EXPECT_EQ(PluginURLParser::ipv4Number("0x"), 0u);
  EXPECT_EQ(PluginURLParser::ipv4Number("010"), 8u);
  EXPECT_FALSE(PluginURLParser::ipv4Number("09").has_value());
  EXPECT_FALSE(PluginURLParser::ipv4Number("99999999999999999999").has_value());
  // One trailing dot is accepted. A single whole number may go up to 4294967295, which fills all
  // four bytes with 255. Anything larger, and more than four parts, are refused.
  EXPECT_EQ(PluginURLParser::canonicalIPv4("1.2.3.4."), "1.2.3.4");
  EXPECT_EQ(PluginURLParser::canonicalIPv4("4294967295"), "255.255.255.255");
  EXPECT_FALSE(PluginURLParser::canonicalIPv4("4294967296").has_value());
  EXPECT_FALSE(PluginURLParser::canonicalIPv4("1.2.3.4.5").has_value());
  // "." is dropped, ".." removes the segment before it, a final ".." leaves its trailing "/", and
  // climbing never passes the root. A path without a leading "/" is expected back unchanged.
  EXPECT_EQ(PluginURLParser::withoutDotSegments("/a/./b/.."), "/a/");
  EXPECT_EQ(PluginURLParser::withoutDotSegments("a/../b"), "a/../b");
  EXPECT_EQ(PluginURLParser::withoutDotSegments("/../../x"), "/x");
}

}  // namespace
}  // namespace velto::pluginhost
