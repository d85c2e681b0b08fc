#include "import/firefox/firefox_bookmarks.h"

#include <gtest/gtest.h>

#include "import/test_support.h"

namespace velto_import {
namespace {

const char* kPlaces =
    "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT);"
    "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER, position INTEGER,"
    " title TEXT, dateAdded INTEGER, guid TEXT);";

TEST(FirefoxBookmarks, RootFoldersInFixedOrderWithWhatTheyHold) {
  testing::Scratch dir;
  std::string sql = std::string(kPlaces) +
                    "INSERT INTO moz_places VALUES(1, 'https://a.example/'), (2, 'place:sort=8'), (3, 'https://m.example/');"
                    "INSERT INTO moz_bookmarks VALUES"
                    "(1, 2, NULL, 0, 0, '', 0, 'root________'),"
                    "(2, 2, NULL, 1, 0, 'Menu as stored', 5, 'menu________'),"
                    "(3, 2, NULL, 1, 1, 'toolbar', 0, 'toolbar_____'),"
                    "(4, 2, NULL, 1, 2, 'unfiled', 0, 'unfiled_____'),"
                    "(5, 2, NULL, 1, 3, 'mobile', 0, 'mobile______'),"
                    "(6, 1, 1, 1, 4, 'directly under the root', 0, 'x1'),"
                    "(10, 1, 1, 2, 0, 'A', 999, 'b1'),"
                    "(11, 1, 2, 2, 1, 'smart', 0, 'b2'),"
                    "(12, 3, NULL, 2, 2, 'separator', 0, 'b3'),"
                    "(13, 1, 99, 2, 3, 'no place', 0, 'b4'),"
                    "(14, 2, NULL, 2, 4, 'Empty', -4, 'f1'),"
                    "(20, 1, 3, 3, 0, NULL, NULL, 'b5');";
  testing::makeDatabase(dir.path("places.sqlite"), sql);
  SQLiteSnapshots snapshots;
  Cancellation cancellation;
  BookmarkNode top = Firefox::bookmarks(dir.path("places.sqlite"), cancellation, snapshots);
  EXPECT_EQ(top.title, "Bookmarks");
  ASSERT_EQ(top.children->size(), 2u);  // the empty unfiled and mobile folders are left out
  const BookmarkNode& toolbar = (*top.children)[0];
  EXPECT_EQ(toolbar.title, "Bookmarks Toolbar");
  EXPECT_EQ(toolbar.role, "toolbar");
  EXPECT_EQ((*toolbar.children)[0].url, "https://m.example/");
  EXPECT_EQ((*toolbar.children)[0].title, "");
  const BookmarkNode& menu = (*top.children)[1];
  EXPECT_EQ(menu.title, "Bookmarks Menu");
  EXPECT_EQ(menu.dateAdded, 0.005);
  ASSERT_EQ(menu.children->size(), 2u);
  EXPECT_EQ((*menu.children)[0].dateAdded, 0.999);
  const BookmarkNode& empty = (*menu.children)[1];
  EXPECT_EQ(empty.title, "Empty");
  EXPECT_TRUE(empty.children && empty.children->empty());
  EXPECT_FALSE(empty.dateAdded);
}

TEST(FirefoxBookmarks, FailuresAndDepth) {
  testing::Scratch dir;
  SQLiteSnapshots snapshots;
  Cancellation cancellation;
  testing::makeDatabase(dir.path("a.sqlite"), "CREATE TABLE moz_places(id);");
  EXPECT_EQ(([&] {
              try {
                Firefox::bookmarks(dir.path("a.sqlite"), cancellation, snapshots);
              } catch (const ImportError& e) {
                return e;
              }
              return ImportError::notFound("");
            })(),
            ImportError::unreadable("places.sqlite has no bookmarks"));
  testing::makeDatabase(dir.path("b.sqlite"), std::string(kPlaces));
  try {
    Firefox::bookmarks(dir.path("b.sqlite"), cancellation, snapshots);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e, ImportError::unreadable("places.sqlite has no bookmarks root"));
  }
  // A chain of 70 nested folders stops at 64 levels below the root folder.
  std::string sql = std::string(kPlaces) +
                    "INSERT INTO moz_bookmarks VALUES(1, 2, NULL, 0, 0, '', 0, 'root________'),"
                    "(2, 2, NULL, 1, 0, '', 0, 'toolbar_____');"
                    "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 72) "
                    "INSERT INTO moz_bookmarks SELECT i, 2, NULL, i - 1, 0, 'level ' || (i - 2), 0, 'g' || i FROM n;";
  testing::makeDatabase(dir.path("c.sqlite"), sql);
  BookmarkNode top = Firefox::bookmarks(dir.path("c.sqlite"), cancellation, snapshots);
  const BookmarkNode* node = &(*top.children)[0];
  int levels = 0;
  while (!node->children->empty()) node = &(*node->children)[0], ++levels;
  EXPECT_EQ(levels, 64);
  EXPECT_EQ(node->title, "level 64");
  cancellation.cancel();
  EXPECT_THROW(Firefox::bookmarks(dir.path("c.sqlite"), cancellation, snapshots), ImportError);
}

}  // namespace
}  // namespace velto_import
