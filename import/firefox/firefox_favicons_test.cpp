#include "import/firefox/firefox_favicons.h"

#include <gtest/gtest.h>

#include "import/test_support.h"

namespace velto_import {
namespace {

using Bytes = std::vector<uint8_t>;

// A PNG of the given size as far as the reader looks: header, one data chunk, the end chunk.
Bytes png(uint32_t w, uint32_t h, bool end = true) {
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const Bytes& data) {
    uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), 4, 0);
  };
  Bytes ihdr;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {1, 2, 3});
  if (end) chunk("IEND", {});
  return b;
}
std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "X'";
  for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
  return s + "'";
}

TEST(FirefoxFavicons, ImageChecks) {
  EXPECT_EQ(FirefoxFavicons::pngSize(png(16, 32)), (std::pair<int, int>{16, 32}));
  EXPECT_FALSE(FirefoxFavicons::pngSize(png(65, 65)));
  EXPECT_FALSE(FirefoxFavicons::pngSize(png(16, 16, false)));
  Bytes trailing = png(16, 16);
  trailing.push_back(0);
  EXPECT_FALSE(FirefoxFavicons::pngSize(trailing));
  EXPECT_FALSE(FirefoxFavicons::pngSize(Bytes{0xFF, 0xD8, 0xFF}));
  auto p = FirefoxFavicons::parts("HTTP://user@WWW.Example.com:80/favicon.ico?x#y");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->origin.site(), "http://www.example.com");
  EXPECT_TRUE(p->hasUser && p->hasQuery && p->hasFragment);
  EXPECT_EQ(p->path, "/favicon.ico");
  EXPECT_EQ(FirefoxFavicons::parts("https://[::1]:8443/")->origin.site(), "https://[::1]:8443");
  EXPECT_FALSE(FirefoxFavicons::parts("ftp://a/"));
  EXPECT_FALSE(FirefoxFavicons::parts("https://a:0/"));
}

TEST(FirefoxFavicons, ThePageTheSiteRootThenARecentPage) {
  testing::Scratch dir;
  testing::makeDatabase(
      dir.path("favicons.sqlite"),
      "CREATE TABLE moz_icons(id INTEGER PRIMARY KEY, icon_url TEXT, data BLOB, root INTEGER);"
      "CREATE TABLE moz_pages_w_icons(id INTEGER PRIMARY KEY, page_url TEXT);"
      "CREATE TABLE moz_icons_to_pages(page_id INTEGER, icon_id INTEGER);"
      "INSERT INTO moz_icons VALUES(1, 'https://a.example/16.png', " + hex(png(16, 16)) + ", 0),"
      " (2, 'https://a.example/32.png', " + hex(png(32, 32)) + ", 0), (3, 'https://a.example/big.png', " + hex(png(65, 65)) + ", 0),"
      " (4, 'http://www.b.example:80/favicon.ico', " + hex(png(16, 16)) + ", 1),"
      " (5, 'http://b.example/favicon.ico?v=2', " + hex(png(32, 32)) + ", 1),"
      " (6, 'https://c.example/recent.png', " + hex(png(24, 24)) + ", 0);"
      "INSERT INTO moz_pages_w_icons VALUES(10, 'https://a.example/page'), (11, 'https://c.example/visited');"
      "INSERT INTO moz_icons_to_pages VALUES(10, 1), (10, 2), (10, 3), (11, 6);");
  testing::makeDatabase(dir.path("places.sqlite"),
                        "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, rev_host TEXT, last_visit_date INTEGER);"
                        "INSERT INTO moz_places VALUES(1, 'https://c.example/visited', 'elpmaxe.c.', 100),"
                        " (2, 'https://c.example/', 'elpmaxe.c.', 200);");
  SQLiteSnapshots snapshots;
  Cancellation cancellation;
  std::vector<ImportedFavicon> known = {{"https://k.example/", "https://k.example/i", "AAAA"}};
  auto icons = FirefoxFavicons::merged(dir.path(), {"https://a.example/page#one", "https://a.example/page", "ftp://a.example/",
                                                    "https://k.example/#x", "http://b.example/x", "https://c.example/new"},
                                       known, snapshots, cancellation);
  ASSERT_EQ(icons.size(), 4u);
  EXPECT_EQ(icons[0].page, "https://k.example/");
  EXPECT_EQ(icons[1].page, "https://a.example/page#one");
  EXPECT_EQ(icons[1].icon, "https://a.example/32.png");
  EXPECT_EQ(icons[2].icon, "http://www.b.example:80/favicon.ico");
  EXPECT_EQ(icons[3].icon, "https://c.example/recent.png");

  cancellation.cancel();
  EXPECT_THROW(FirefoxFavicons::merged(dir.path(), {"https://a.example/page"}, {}, snapshots, cancellation), ImportError);
  EXPECT_TRUE(FirefoxFavicons::merged(dir.path() + "/none", {"https://a.example/page"}, {}, snapshots, cancellation).empty());
}

}  // namespace
}  // namespace velto_import
