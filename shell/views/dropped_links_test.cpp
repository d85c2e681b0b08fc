/*
 * Checks the drop reading end to end: webURL and hostLike against a table of texts, then URI-list
 * and Netscape parsing. It then runs items and extensionPackages against a test pasteboard filled
 * with real files in a fresh temporary folder. The fixture turns the items array into JSON text so
 * whole results compare as one string, and it builds URI lists with CRLF line ends.
 */
#include "shell/views/dropped_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/strings.h"
#include "platform/appkit/testing.h"

namespace {

namespace fs = std::filesystem;
using views::DroppedLinks::hostLike;
using views::DroppedLinks::webURL;

TEST(DroppedLinks, WebLinksAndHostLikeTexts) {
  struct Case {
    std::string text;
    std::optional<std::string> web, host;
  };
  // 20 prefix characters plus 8172 give one more than webURL allows; the 8191-character prefix
  // passes webURL but is far over hostLike's limit.
  std::string longLink = "https://example.com/" + std::string(8172, 'a');  // 8192 characters
  const Case cases[] = {
      {"  HTTPS://Example.com/a \n", "HTTPS://Example.com/a", "HTTPS://Example.com/a"},
      {"ftp://example.com/", std::nullopt, std::nullopt},
      {"https:///path", std::nullopt, std::nullopt},
      {longLink, std::nullopt, std::nullopt},
      {longLink.substr(0, 8191), longLink.substr(0, 8191), std::nullopt},  // too long to be host-like
      {" example.com ", std::nullopt, "example.com"},
      {"example.com:8080/path", std::nullopt, "example.com:8080/path"},
      {"mailto:someone@example.com", std::nullopt, std::nullopt},
      {"two words.com", std::nullopt, std::nullopt},
      {"localhost", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webURL(c.text), c.web) << c.text.substr(0, 40);
    EXPECT_EQ(hostLike(c.text), c.host) << c.text.substr(0, 40);
  }
}

TEST(DroppedLinks, DesktopURIListsAndNetscapeURLs) {
  EXPECT_EQ(views::DroppedLinks::uriList("# a comment\r\nfile:///tmp/a%20b\r\n\r\nhttps://example.com/\r\n"),
            (std::vector<std::string>{"file:///tmp/a%20b", "https://example.com/"}));
  EXPECT_EQ(views::DroppedLinks::netscapeURL("https://example.com/page\nThe Page"), "https://example.com/page");
  EXPECT_EQ(views::DroppedLinks::netscapeURL("\n"), std::nullopt);
}

class DroppedLinksDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the test pasteboards, makes a unique folder with mkdtemp, and empties the named
    // pasteboard so nothing from an earlier test leaks in.
    appkit::testing::reset();
    char pattern[] = "/tmp/velto-drop-XXXXXX";
    folder = mkdtemp(pattern);
    board = &appkit::NSPasteboard::withName("drop-test");
    board->clearContents();
  }
  void TearDown() override { fs::remove_all(folder); }
  // Writes the bytes (by default "x") so the file exists for the stat check, and returns its full
  // path.
  fs::path file(const std::string& name, const std::string& bytes = "x") {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  }
  std::string items(bool anyText = false) {
    return velto::JSONText(velto::Value(views::DroppedLinks::items(*board, anyText)));
  }
  std::string uris(const std::vector<fs::path>& paths) {
    std::string list;
    for (const auto& p : paths) list += velto::strings::fileURL(p.string()) + "\r\n";
    return list;
  }
  fs::path folder;
  appkit::NSPasteboard* board = nullptr;
};

TEST_F(DroppedLinksDrop, FilesWinOverLinksAndLinkFilesGiveTheirLinks) {
  fs::path plain = file("notes.txt");
  fs::path webloc = file("site.webloc",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>URL</key>"
                         "<string>https://example.com/saved</string></dict></plist>");
  fs::path shortcut = file("site.url", "[InternetShortcut]\r\nIconIndex=0\r\nURL=https://example.org/\r\n");
  fs::path noLink = file("empty.URL", "[InternetShortcut]\r\n");
  fs::path big = file("big.webloc", std::string(65537, ' '));
  // gone.txt is listed but never written.
  board->setString(uris({plain, webloc, shortcut, noLink, big, folder / "gone.txt"}), views::kURIListType);
  board->setString("https://ignored.example/", appkit::NSPasteboardTypeURL);
  // Only three items remain. empty.URL has no url= line, big.webloc is one byte over 65,536, and
  // gone.txt fails stat; the web link is ignored because files are present.
  EXPECT_EQ(items(), "[{\"kind\":\"file\",\"url\":\"" + velto::strings::fileURL(plain.string()) +
                         "\"},{\"kind\":\"url\",\"url\":\"https://example.com/saved\"},"
                         "{\"kind\":\"url\",\"url\":\"https://example.org/\"}]");
}

TEST_F(DroppedLinksDrop, AtMostFiftyFilesAndOnlyWholeSetsOfExtensionPackages) {
  std::vector<fs::path> many;
  for (int i = 0; i < 60; ++i) many.push_back(file("f" + std::to_string(i) + ".txt"));
  board->setString(uris(many), views::kURIListType);
  // Sixty listed files are cut to 50.
  EXPECT_EQ(views::DroppedLinks::items(*board, false).size(), 50u);
  // Refused both for being over the limit and for not being ".crx".
  EXPECT_TRUE(views::DroppedLinks::extensionPackages(*board).empty());

  board->clearContents();
  // The upper-case extension still counts.
  board->setString(uris({file("a.CRX"), file("b.crx")}), views::kURIListType);
  EXPECT_EQ(views::DroppedLinks::extensionPackages(*board).size(), 2u);
  board->setString(uris({file("a.crx"), file("b.zip")}), views::kURIListType);
  // One file that isn't a package empties the whole result.
  EXPECT_TRUE(views::DroppedLinks::extensionPackages(*board).empty());
}

TEST_F(DroppedLinksDrop, TextIsALinkAHostOrWithAnyTextItsWords) {
  struct Case {
    std::string text;
    bool anyText;
    std::string items;
  };
  // A host-like word that isn't a URL stays text, and other text needs anyText, which also
  // collapses the blanks between words.
  const Case cases[] = {
      {"https://example.com/x", false, R"([{"kind":"url","url":"https://example.com/x"}])"},
      {"example.com", false, R"([{"kind":"text","text":"example.com"}])"},
      {"two words", false, "[]"},
      {"two words", true, R"([{"kind":"text","text":"two words"}])"},
      {" a \n\n b ", true, R"([{"kind":"text","text":"a b"}])"},
      {" \n ", true, "[]"},
  };
  for (const Case& c : cases) {
    board->clearContents();
    board->setString(c.text, appkit::NSPasteboardTypeString);
    EXPECT_EQ(items(c.anyText), c.items) << c.text;
  }
  board->clearContents();
  // The space keeps this from being host-like, so with anyText the words are joined and cut to
  // 2048 characters, all single-byte 'w'.
  board->setString(std::string(3000, 'w') + " tail", views::kPlainTextType);
  auto long_ = views::DroppedLinks::items(*board, true);
  ASSERT_EQ(long_.size(), 1u);
  EXPECT_EQ(long_[0]["text"].asString().size(), 2048u);
  board->clearContents();
  // Only the Netscape type is set, and its title line is dropped.
  board->setString("https://example.net/\nExample", views::kNetscapeURLType);
  EXPECT_EQ(items(), R"([{"kind":"url","url":"https://example.net/"}])");
}

}  // namespace
