#include "import/chromium/chromium_favicons.h"

#include <gtest/gtest.h>

#include "import/test_support.h"

namespace velto_import {
namespace {

// A PNG signature followed by a marker byte that says which bitmap was chosen.
std::string png(int marker) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", marker);
  return std::string("X'89504E470D0A1A0A") + hex + "'";
}

TEST(ChromiumFavicons, ThePageItsOriginThenTheNextProfile) {
  testing::Scratch dir;
  std::string schema =
      "CREATE TABLE icon_mapping(id INTEGER PRIMARY KEY, page_url TEXT, icon_id INTEGER);"
      "CREATE TABLE favicons(id INTEGER PRIMARY KEY, url TEXT, icon_type INTEGER);"
      "CREATE TABLE favicon_bitmaps(icon_id INTEGER, image_data BLOB, width INTEGER);";
  std::filesystem::create_directories(dir.path("A"));
  std::filesystem::create_directories(dir.path("B"));
  testing::makeDatabase(
      dir.path("A/Favicons"),
      schema +
          "INSERT INTO favicons VALUES(1, 'https://a.example/icon', 1), (2, 'https://b.example/old', 1),"
          " (3, 'https://b.example/new', 1), (4, 'https://t.example/touch', 2), (5, 'https://j.example/jpeg', 1);"
          "INSERT INTO favicon_bitmaps VALUES(1, " + png(16) + ", 16), (1, " + png(64) + ", 64), (1, " + png(32) + ", 32),"
          " (2, " + png(2) + ", 16), (3, " + png(3) + ", 16), (4, " + png(4) + ", 32), (5, X'FFD8FFE0', 16);"
          "INSERT INTO icon_mapping(page_url, icon_id) VALUES('https://a.example/page', 1), ('https://b.example/x', 2),"
          " ('https://b.example/y', 3), ('https://t.example/', 4), ('https://j.example/', 5);");
  testing::makeDatabase(dir.path("B/Favicons"), schema +
                                                    "INSERT INTO favicons VALUES(1, 'https://t.example/fav', 1);"
                                                    "INSERT INTO favicon_bitmaps VALUES(1, " + png(9) + ", 16);"
                                                    "INSERT INTO icon_mapping(page_url, icon_id) VALUES('https://t.example/', 1);");
  auto icons = ChromiumFavicons::read({dir.path("A"), dir.path("missing"), dir.path("B")},
                                      {"https://a.example/page#top", "ftp://a.example/page", "https://b.example/z",
                                       "https://t.example/", "https://a.example/page#top", "https://j.example/"});
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons[0].page, "https://a.example/page#top");  // found through the page without its fragment
  EXPECT_EQ(icons[0].icon, "https://a.example/icon");
  EXPECT_EQ(icons[0].png, "iVBORw0KGgog");  // the 32-pixel bitmap
  EXPECT_EQ(icons[1].icon, "https://b.example/new");  // the origin's newest mapping
  EXPECT_EQ(icons[2].icon, "https://t.example/fav");  // touch icons don't count; the next profile has one
}

TEST(ChromiumFavicons, OriginsAndPages) {
  EXPECT_EQ(ChromiumFavicons::origin("HTTPS://User@Example.COM:8443/a?b"), "https://example.com:8443");
  EXPECT_EQ(ChromiumFavicons::origin("http://[::1]:80/"), "http://[::1]:80");
  EXPECT_FALSE(ChromiumFavicons::origin("mailto:someone@example.com"));
  EXPECT_FALSE(ChromiumFavicons::origin("https:///path"));

  ImportResult result("chrome", "Default");
  result.favorites.push_back({.url = "https://fav/"});
  SpaceSuggestion space;
  space.pinned = {BookmarkNode::folder("f", {BookmarkNode::link("p", "https://pinned/")})};
  space.tabs.push_back({.url = "https://space-tab/"});
  result.spaces.push_back(space);
  result.tabs.push_back({.url = "https://tab/"});
  result.bookmarks = BookmarkNode::folder(
      "Bookmarks", {BookmarkNode::folder("Bar", {BookmarkNode::link("b", "https://bar/")}, std::string("toolbar")),
                    BookmarkNode::folder("Other", {BookmarkNode::link("o", "https://other/")}, std::string("other"))});
  EXPECT_EQ(ChromiumFavicons::pages(result),
            (std::vector<std::string>{"https://fav/", "https://pinned/", "https://space-tab/", "https://tab/", "https://bar/"}));
}

}  // namespace
}  // namespace velto_import
