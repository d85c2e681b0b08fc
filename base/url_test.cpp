#include "base/url.h"

#include <gtest/gtest.h>

namespace velto::url {
namespace {

TEST(URL, SplitsEveryPart) {
  auto u = parse("HTTPS://Ann:secret@News.Example:8443/a/b?x=1&y#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasAuthority);
  EXPECT_EQ(u->user, "Ann");
  EXPECT_EQ(u->password, "secret");
  EXPECT_EQ(u->host, "news.example");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1&y");
  EXPECT_EQ(u->fragment, "top");
  EXPECT_EQ(u->origin(), "https://news.example:8443");
}

TEST(URL, HostsAndPortsOfEveryShape) {
  struct Case {
    std::string_view text;
    std::string host;
    std::optional<uint16_t> port;
    std::string origin;
  } cases[] = {
      // A bracketed IPv6 host keeps its brackets and gives up its port.
      {"http://[::1]:8080/", "[::1]", 8080, "http://[::1]:8080"},
      {"http://[::1]/", "[::1]", std::nullopt, "http://[::1]"},
      {"https://[FE80::1]:443", "[fe80::1]", 443, "https://[fe80::1]"},
      {"http://a.b:80/x", "a.b", 80, "http://a.b"},
      {"http://a.b:/x", "a.b", std::nullopt, "http://a.b"},
      {"ws://a.b:80", "a.b", 80, "ws://a.b"},
      {"wss://a.b:8443", "a.b", 8443, "wss://a.b:8443"},
      {"ftp://a.b:21", "a.b", 21, "ftp://a.b:21"},
      {"http://u@p@a.b?q", "a.b", std::nullopt, "http://a.b"},
      {"http://a.b#x/y", "a.b", std::nullopt, "http://a.b"},
      {"file:///tmp/x", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto u = parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port, c.port) << c.text;
    EXPECT_EQ(u->origin(), c.origin) << c.text;
  }
  EXPECT_EQ(parse("http://[::1]:8080/")->bareHost(), "::1");
  EXPECT_EQ(parse("http://a:/")->emptyPort, true);
}

TEST(URL, URLsWithoutAnAuthorityKeepTheirPath) {
  auto mail = parse("mailto:ann@example.com?subject=hi");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->hasAuthority);
  EXPECT_EQ(mail->path, "ann@example.com");
  EXPECT_EQ(mail->query, "subject=hi");
  EXPECT_EQ(mail->host, "");
  EXPECT_FALSE(mail->user);
  auto blank = parse("about:blank");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->path, "blank");
  EXPECT_EQ(blank->origin(), "");
}

TEST(URL, RefusesWhatIsNoURL) {
  for (std::string_view text :
       {"", "example.com", "://a", "1http://a", "ht tp://a", "http://[::1", "http://[]/", "http://[::1]x/",
        "http://[::g]/", "http://a:8x/", "http://a:65536/", "http://a:1:2/", "http://a b/", "http://a\\b/",
        "http://a\tb/", "http://a|b/"})
    EXPECT_FALSE(parse(text)) << text;
  EXPECT_TRUE(parse("http://a:65535/"));
  // A security origin whose port is out of range keeps its host.
  auto origin = parseIgnoringPortRange("https://a.test:99999999999");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->host, "a.test");
  EXPECT_FALSE(origin->port);
  EXPECT_FALSE(parseIgnoringPortRange("https://a.test:9x"));
}

TEST(URL, AFileURLsPathIsDecoded) {
  struct Case {
    std::string_view text;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/two%20words/a%2Fb", "/tmp/two words/a/b"},
      {"FILE://localhost/x?y#z", "/x"},
      {"file:/abs", "/abs"},
      {"file://other/x", std::nullopt},
      {"file://localhost:1/x", std::nullopt},
      {"file:relative", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"http:///x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = parse(c.text);
    EXPECT_EQ(u ? u->filePath() : std::nullopt, c.path) << c.text;
  }
}

TEST(URL, OriginsWithTheirWrittenPortAndTheURLWrittenBack) {
  struct Case {
    std::string_view text;
    std::string hostAndPort, originWithPort, written;
  } cases[] = {
      {"HTTP://Site.Test:80/a?b#c", "site.test:80", "http://site.test:80", "http://site.test:80/a?b#c"},
      {"https://[::1]:0443/", "[::1]:443", "https://[::1]:443", "https://[::1]:443/"},
      {"https://a.test", "a.test", "https://a.test", "https://a.test"},
      {"http://a.test:/x", "a.test", "http://a.test", "http://a.test:/x"},
      {"ftp://Ann:pw@a.test:21", "a.test:21", "ftp://a.test:21", "ftp://Ann:pw@a.test:21"},
      {"file:///tmp/x", "", "", "file:///tmp/x"},
      {"mailto:ann@a.test?subject=hi", "", "", "mailto:ann@a.test?subject=hi"},
  };
  for (const auto& c : cases) {
    auto u = parse(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->hostAndPort(), c.hostAndPort) << c.text;
    EXPECT_EQ(u->originWithPort(), c.originWithPort) << c.text;
    EXPECT_EQ(u->text(), c.written) << c.text;
  }
}

TEST(URL, AddressesComparedWithoutTheirFragments) {
  struct Case {
    std::string_view a, b;
    std::string_view aWithout;
    bool same;
  } cases[] = {
      {"https://a.test/p#one", "https://a.test/p#two", "https://a.test/p", true},
      {"https://a.test/p#", "https://a.test/p", "https://a.test/p", true},
      {"https://a.test/p?q#x#y", "https://a.test/p?q", "https://a.test/p?q", true},
      {"https://a.test/p?q", "https://a.test/p?r", "https://a.test/p?q", false},
      {"https://a.test/p", "https://A.test/p", "https://a.test/p", false},  // compared as written
      {"not a url#x", "not a url", "not a url", true},
      {"", "#", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutFragment(c.a), c.aWithout) << c.a;
    EXPECT_EQ(equalIgnoringFragment(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(equalIgnoringFragment(c.b, c.a), c.same) << c.a << " " << c.b;
  }
}

TEST(URL, AddressesWithoutTheirQueriesOrCredentials) {
  struct Case {
    std::string_view text, withoutQuery, withoutCredentials;
  } cases[] = {
      {"https://x.test/p?token=1#f", "https://x.test/p", "https://x.test/p?token=1#f"},
      {"https://x.test/p#f?g", "https://x.test/p", "https://x.test/p#f?g"},
      {"https://user:pw@host.test/f?q=1", "https://user:pw@host.test/f", "https://host.test/f?q=1"},
      {"FTP://a@b@Host.test:21/f@g", "FTP://a@b@Host.test:21/f@g", "FTP://Host.test:21/f@g"},
      {"https://host.test/p@q", "https://host.test/p@q", "https://host.test/p@q"},
      {"mailto:a@b.test?subject=x", "mailto:a@b.test", "mailto:a@b.test?subject=x"},
      {"not a url?x", "not a url", "not a url?x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutQuery(c.text), c.withoutQuery) << c.text;
    EXPECT_EQ(withoutCredentials(c.text), c.withoutCredentials) << c.text;
  }
}

TEST(URL, TheCheckedSchemeIsEverythingBeforeTheFirstColonWhenItReadsAsOne) {
  struct Case {
    std::string_view text;
    std::optional<std::string> scheme;
  } cases[] = {
      {"https://a.test/", "https"},
      {"HTTP://a.test", "http"},
      {"view-source:x", "view-source"},
      {"x-example.settings:", "x-example.settings"},
      {"coap+tcp://h", "coap+tcp"},
      {"mailto:a@b", "mailto"},
      {"a1:", "a1"},
      {"", std::nullopt},
      {"no colon", std::nullopt},
      {":x", std::nullopt},
      {"1http://a", std::nullopt},
      {"-x:y", std::nullopt},
      {"ht tp://a", std::nullopt},
      {"a_b:c", std::nullopt},
      {"/path:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme(c.text), c.scheme) << c.text;
}

TEST(URL, SchemesReadByEachRule) {
  using O = std::optional<std::string>;
  struct Case {
    std::string_view text;
    O checked, characters, loose;
  } cases[] = {
      {"HTTPS://a.test/p", "https", "https", "https"},
      {"Web+Cal.x-1:thing", "web+cal.x-1", "web+cal.x-1", "web+cal.x-1"},
      {"mailto:ann@a.test", "mailto", "mailto", "mailto"},
      {"1ab:x", std::nullopt, "1ab", "1ab"},
      {"+x:y", std::nullopt, "+x", "+x"},
      {"A B:x", std::nullopt, std::nullopt, "a b"},
      {"a/b:c", std::nullopt, std::nullopt, "a/b"},
      {"x?y:z", std::nullopt, std::nullopt, "x?y"},
      {":x", std::nullopt, std::nullopt, ""},
      {"a::b", "a", "a", "a"},  // the first ":" ends it
      {"http", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scheme(c.text), c.checked) << c.text;
    EXPECT_EQ(scheme(c.text, SchemeRule::characters), c.characters) << c.text;
    EXPECT_EQ(scheme(c.text, SchemeRule::loose), c.loose) << c.text;
    // The checked rule is the scheme parse() reads.
    if (auto u = parse(c.text)) {
      EXPECT_EQ(u->scheme, c.checked) << c.text;
    }
  }
}

TEST(URL, ADataURLCarriesWhatFollowsItsFirstComma) {
  using O = std::optional<std::string_view>;
  struct Case {
    std::string_view text;
    O content;
  } cases[] = {
      {"data:image/png;base64,iVBORw0K", "iVBORw0K"},
      {"data:,a,b", "a,b"},
      {"data:text/plain,", ""},
      {"data:no comma", std::nullopt},
      {"DATA:,x", std::nullopt},  // as the page engines write it, lower case
      {"https://a.test/,x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dataContent(c.text), c.content) << c.text;
}

TEST(URL, TheLastSegmentOfAnyText) {
  struct Case {
    std::string_view text, last;
  } cases[] = {
      {"https://a.test/r/p.tar.gz", "p.tar.gz"},
      {"https://a.test/r/p.zip?x=1#f", "p.zip?x=1#f"},
      {"https://a.test/r/", ""},
      {"https://a.test", "a.test"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lastSegment(c.text), c.last) << c.text;
}

TEST(URL, ReferencesResolvedAgainstABase) {
  struct Case {
    std::string_view base, reference;
    std::optional<std::string> resolved;
  } cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "HTTPS://X/./a#f", "HTTPS://X/a"},  // as written, dots out
      {"http://a/b/c/d;p?q", "a/b:c", "http://a/b/c/a/b:c"},     // a ":" after a "/" names no scheme
      {"http://h?q", "g", "http://h/g"},                         // a base with an empty path
      {"mailto:x", "y", "mailto:y"},
      {"HTTP://h/a#f", "b", "HTTP://h/b"},
      {"//a/b", "g", std::nullopt},
      {"a b:c", "g", std::nullopt},
      {"", "http://a/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.base, c.reference), c.resolved) << c.base << " " << c.reference;
}

TEST(URL, OriginsOfEngineParts) {
  EXPECT_EQ(originOf("HTTP", "Example.COM"), "http://example.com");
  EXPECT_EQ(originOf("https", "::1", 8443), "https://[::1]:8443");
  EXPECT_EQ(originOf("https", "[::1]", 0), "https://[::1]");
  EXPECT_EQ(originOf("http", "a", -1), "http://a");
}

}  // namespace
}  // namespace velto::url
