/*
 * Checks that cookie filters escape dots and keep the port, and that hosts with other characters
 * or no host give none. Also checks that list identifiers spell code points in hex.
 */
#include "webkit/webkit_site_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(WebKitSiteRulesTest, ACookieFilterMatchesTheOriginOnlyAndItsListIsNamedByItsCodePoints) {
  struct Case {
    const char* origin;
    std::optional<std::string> filter;
  } cases[] = {
      {"https://a.b:8443", "^https://a\\.b:8443[/?#]"},
      {"http://shop.example-1.test", "^http://shop\\.example-1\\.test[/?#]"},
      {"http://[::1]:8080", std::nullopt},
      {"http://", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitSiteRules::cookieFilter(c.origin), c.filter) << c.origin;
  EXPECT_EQ(WebKitSiteRules::identifier("http://a.b"), "cookies-687474703a2f2f612e62");
  // "é" is the single code point U+00E9, so it adds "e9" rather than two UTF-8 byte values.
  EXPECT_EQ(WebKitSiteRules::identifier("http://é"), "cookies-687474703a2f2fe9");
}

}  // namespace
