/*
 * Checks opensFromPage over a table. http and https open from any page or none, and about:blank
 * opens in any letter case. Other about pages and javascript never open, and file or velto pages
 * open only from a page of the same scheme.
 */
#include "webkit/webkit_menu_commands.h"

#include <gtest/gtest.h>

namespace {

TEST(MenuCommandsTest, APageOpensWebAddressesBlankAndOnlyItsOwnLocalScheme) {
  struct Case {
    const char* url;
    std::optional<std::string> page;
    bool opens;
  } cases[] = {
      {"https://a.test/", std::nullopt, true},
      {"HTTP://a.test/", "file:///x.html", true},
      {"about:blank", "https://a.test/", true},
      {"ABOUT:BLANK", std::nullopt, true},
      {"about:config", "https://a.test/", false},
      {"file:///etc/passwd", "https://a.test/", false},
      {"file:///tmp/b.html", "file:///tmp/a.html", true},
      {"velto://settings", "https://a.test/", false},
      {"javascript:alert(1)", "https://a.test/", false},
      {"no scheme", "https://a.test/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitMenuCommands::opensFromPage(c.url, c.page), c.opens) << c.url;
}

}  // namespace
