#include "import/safari/safari_direct.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "import/safari/safari_cookies_testing.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using testing::makeDatabase;

// Safari's folder below a scratch home; plists written as XML.
class SafariDirectTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(safari()); }
  std::string safari(const std::string& name = "") const { return home_.path("Library/Safari" + (name.empty() ? "" : "/" + name)); }
  void plist(const std::string& name, const std::string& body) {
    home_.write("Library/Safari/" + name,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>");
  }
  testing::Scratch home_;
  Cancellation cancellation_;
};

std::string leaf(const std::string& url, const std::string& title = "", const std::string& extra = "") {
  std::string t = title.empty() ? "" : "<key>URIDictionary</key><dict><key>title</key><string>" + title + "</string></dict>";
  return "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string><key>URLString</key><string>" + url +
         "</string>" + t + extra + "</dict>";
}
std::string list(const std::string& title, const std::string& children, const std::string& identifier = "") {
  std::string id = identifier.empty() ? "" : "<key>WebBookmarkIdentifier</key><string>" + identifier + "</string>";
  return "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeList</string><key>Title</key><string>" + title +
         "</string>" + id + "<key>Children</key><array>" + children + "</array></dict>";
}

TEST_F(SafariDirectTest, BookmarksKeepSafarisFoldersWithTheirRoles) {
  plist("Bookmarks.plist",
        "<dict><key>Children</key><array>" +
            list("BookmarksBar", leaf("https://bar.example/", "Bar") + leaf("javascript:void(0)") + leaf(""),
                 "BookmarksBar") +
            list("BookmarksMenu", "", "BookmarksMenu") +  // empty special folder: dropped
            list("com.apple.ReadingList",
                 leaf("https://read.example/", "Read",
                      "<key>ReadingList</key><dict><key>DateAdded</key><date>2020-01-01T00:00:00Z</date></dict>"),
                 "com.apple.ReadingList") +
            list("Work", "") + leaf("https://loose.example/") + "<dict><key>WebBookmarkType</key><string>Other</string></dict>" +
            "</array></dict>");
  BookmarkNode root = SafariDirect::bookmarks(safari("Bookmarks.plist"));
  EXPECT_EQ(root.title, "Bookmarks");
  ASSERT_EQ(root.children->size(), 4u);
  const auto& bar = (*root.children)[0];
  EXPECT_EQ(bar.title, "Bookmarks Bar");
  EXPECT_EQ(bar.role, "toolbar");
  ASSERT_EQ(bar.children->size(), 2u);
  EXPECT_EQ((*bar.children)[1].title, "javascript:void(0)");  // titled with its address, kept
  EXPECT_FALSE((*bar.children)[0].role);
  const auto& reading = (*root.children)[1];
  EXPECT_EQ(reading.role, "readingList");
  EXPECT_EQ((*reading.children)[0].dateAdded, 1577836800000.0);
  EXPECT_EQ((*root.children)[2].title, "Work");
  EXPECT_EQ((*root.children)[2].role, "other");
  EXPECT_TRUE((*root.children)[2].children->empty());
  EXPECT_EQ((*root.children)[3].role, "other");
}

TEST_F(SafariDirectTest, DamagedPropertyListsAreRefusedOrEmpty) {
  auto message = [&](const std::string& contents) {
    home_.write("Library/Safari/Bookmarks.plist", contents);
    try {
      SafariDirect::bookmarks(safari("Bookmarks.plist"));
      return std::string("ok");
    } catch (const ImportError& e) {
      return e.description();
    }
  };
  EXPECT_EQ(message("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
            "Bookmarks.plist isn't a Safari bookmarks file");
  EXPECT_EQ(message("bplist00\x01\x02"), "Bookmarks.plist isn't a property list");
  EXPECT_EQ(message("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Children</key><array><dict>"),
            "Bookmarks.plist isn't a property list");
  // Nested far deeper than any real list: the deep folders keep nothing, and nothing overflows.
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeList</string><key>Children</key><array>";
  for (int i = 0; i < 2000; ++i) deep += "</array></dict>";
  std::string outcome = message("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Children</key><array>" + deep +
                                "</array></dict></plist>");
  EXPECT_TRUE(outcome == "ok" || outcome == "Bookmarks.plist isn't a property list") << outcome;

  EXPECT_TRUE(SafariDirect::tabs(safari("LastSession.plist")).empty());
  plist("LastSession.plist", "<dict><key>SessionWindows</key><string>no</string></dict>");
  EXPECT_TRUE(SafariDirect::tabs(safari("LastSession.plist")).empty());
  home_.write("Library/Safari/LastSession.plist", "bplist00");
  EXPECT_TRUE(SafariDirect::tabs(safari("LastSession.plist")).empty());
}

TEST_F(SafariDirectTest, SessionWindowsBecomeTabs) {
  auto tab = [](const std::string& url, const std::string& title) {
    return "<dict><key>TabURL</key><string>" + url + "</string><key>TITLE</key><string>" + title + "</string></dict>";
  };
  plist("LastSession.plist",
        "<dict><key>SessionWindows</key><array>"
        "<dict><key>TabStates</key><array>" + tab("file:///x", "F") + tab("https://a.example/", "A") + "</array></dict>"
        "<dict><key>TabStates</key><array/></dict>"
        "<dict><key>SelectedTabIndex</key><integer>1</integer><key>TabStates</key><array>" +
            tab("https://b.example/", "B") + tab("HTTP://c.example/", "C") + "</array></dict>"
        "</array></dict>");
  auto tabs = SafariDirect::tabs(safari("LastSession.plist"));
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].url, "https://a.example/");
  EXPECT_FALSE(tabs[0].active);  // its window's first tab was the file one
  EXPECT_EQ(tabs[1].windowIndex, 2);
  EXPECT_FALSE(tabs[1].active);
  EXPECT_TRUE(tabs[2].active);
  EXPECT_EQ(tabs[2].title, "C");
}

TEST_F(SafariDirectTest, HistoryNewestFirstWithTheLatestTitle) {
  makeDatabase(safari("History.db"),
               "CREATE TABLE history_items(id INTEGER PRIMARY KEY, url TEXT, visit_count INTEGER);"
               "CREATE TABLE history_visits(id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT);"
               "INSERT INTO history_items VALUES(1,'https://a.example/',0),(2,'https://b.example/',4),(3,'about:blank',1),"
               "(4,'https://never.example/',1),(5,'https://zero.example/',NULL);"
               "INSERT INTO history_visits VALUES(1,1,100.0,'First'),(2,1,200.9,NULL),(3,2,150,'B'),(4,3,300,'x'),"
               "(5,5,0,NULL);");
  auto history = SafariDirect::readHistory(safari("History.db"), cancellation_);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].url, "https://a.example/");
  EXPECT_EQ(history[0].title, "First");
  EXPECT_EQ(history[0].visits, 1);
  EXPECT_EQ(history[0].lastVisit, (200 + 978307200.0) * 1000);
  EXPECT_EQ(history[1].visits, 4);
  EXPECT_EQ(history[2].lastVisit, 0);
  EXPECT_EQ(history[2].title, "");

  makeDatabase(home_.path("other.db"), "CREATE TABLE history_items(id INTEGER);");
  try {
    SafariDirect::readHistory(home_.path("other.db"), cancellation_);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "History.db isn't a Safari history database");
  }
}

TEST_F(SafariDirectTest, LoadReadsEverySourceAndWarnsForEachThatFails) {
  EXPECT_FALSE(SafariDirect::hasAccess(home_.path()));
  try {
    SafariDirect::load(home_.path(), cancellation_);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::locked);
    EXPECT_EQ(e.description(), "Velto needs Full Disk Access to read Safari's data.");
  }
  makeDatabase(safari("History.db"),
               "CREATE TABLE history_items(id INTEGER PRIMARY KEY, url TEXT, visit_count INTEGER);"
               "CREATE TABLE history_visits(history_item INTEGER, visit_time REAL, title TEXT);"
               "INSERT INTO history_items VALUES(1,'https://a.example/',2); INSERT INTO history_visits VALUES(1,5,'A');");
  home_.write("Library/Cookies/Cookies.binarycookies", "cook");
  EXPECT_TRUE(SafariDirect::hasAccess(home_.path()));
  auto e = SafariDirect::load(home_.path(), cancellation_);
  ASSERT_EQ(e.profiles.size(), 1u);
  EXPECT_EQ(e.profiles[0].history.size(), 1u);
  ASSERT_EQ(e.warnings.size(), 2u);
  EXPECT_EQ(e.warnings[0].code, ImportWarning::Code::unreadableBookmarks);
  EXPECT_EQ(e.warnings[0].message, "No Safari bookmarks");
  EXPECT_EQ(e.warnings[1].code, ImportWarning::Code::unreadableCookies);
  EXPECT_EQ(e.warnings[1].message, "Safari's cookie file is damaged");

  auto cookies = testing::cookieFile({testing::cookiePage({{"a.example", "n", "/", "v"}})});
  home_.write("Library/Cookies/Cookies.binarycookies", std::string(cookies.begin(), cookies.end()));
  e = SafariDirect::load(home_.path(), cancellation_);
  EXPECT_EQ(e.cookieCount(), 1);
  EXPECT_EQ(e.warnings.size(), 1u);
}

}  // namespace
}  // namespace velto_import
