#include "import/file_imports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "base/json.h"
#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

std::string tree(const std::string& html) { return jsonText(toJSON(NetscapeBookmarks::parse(html))).value(); }

TEST(NetscapeBookmarksFile, BuildsTheTreeFromHeadingsListsAndLinks) {
  std::string html = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<TITLE>Bookmarks</TITLE><H1>Bookmarks Menu</H1>
<DL><p>
  <DT><H3 ADD_DATE="1700000000" PERSONAL_TOOLBAR_FOLDER="True">Bar <b>bold</b></H3>
  <DL><p>
    <DT><A HREF="https://a.example/?x=1&amp;y=2" ADD_DATE="0">A &amp;lt;</A>
    <DT><A HREF="">dropped</A>
    <DT><A>no href</A>
    <DT><A HREF="https://t.example/"></A>
  </DL><p>
  <DT><H3 ID="com.apple.ReadingList">Reading</H3>
  <DT><H3>Unclosed heading
  <DT><A HREF="https://after/">after</A>
  <DL><DT><A HREF="https://anon/">anon</A></DL>
</DL>)";
  EXPECT_EQ(tree(html),
            R"({"type":"folder","title":"Bookmarks","children":[)"
            R"({"type":"folder","title":"Bar bold","dateAdded":1700000000000.0,"children":[)"
            R"({"type":"url","title":"A &lt;","url":"https://a.example/?x=1&y=2"},)"
            R"({"type":"url","title":"https://t.example/","url":"https://t.example/"}],"role":"toolbar"},)"
            R"({"type":"folder","title":"Reading","children":[],"role":"readingList"},)"
            R"({"type":"folder","title":"Unclosed heading","children":[]},)"
            R"({"type":"url","title":"after","url":"https://after/"},)"
            R"({"type":"folder","title":"","children":[{"type":"url","title":"anon","url":"https://anon/"}],"role":"list"}]})");
}

// The JSON the import module answers is written while the file is read; it is the tree's JSON
// form exactly, whatever the file holds.
TEST(NetscapeBookmarksFile, StreamedJSONIsTheTreesJSON) {
  testing::Scratch s;
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<DT><H3 ADD_DATE=\"1e400\">f</H3><DL>";
  deep += "<DT><A HREF=\"https://deep/\" ADD_DATE=\"1e306\">d</A>";
  const std::string files[] = {
      R"(<DL><p><DT><H3 ADD_DATE="1700000000" PERSONAL_TOOLBAR_FOLDER="true">Bar</H3><DL><p>
         <DT><A HREF="https://a.example/?x=1&amp;y=2" ADD_DATE="1600000000.5">A "quoted" \ title</A>
         <DT><H3 UNFILED_BOOKMARKS_FOLDER="true">Other</H3><DT><A HREF="https://t/"></A></DL>
         <DT><H3>Empty</H3></DL><DL><DT><A HREF="https://anon/">anon</A></DL>)",
      "<A HREF=\"https://x/\">caf\xE9 \x01</A>",  // Latin-1 and a control character
      deep,
      "<H3>Only a heading</H3>",
  };
  for (size_t i = 0; i < std::size(files); ++i) {
    std::string path = s.write("b" + std::to_string(i) + ".html", files[i]);
    EXPECT_EQ(NetscapeBookmarks::loadJSON(path), jsonText(toJSON(NetscapeBookmarks::load(path))).value()) << i;
  }
  EXPECT_THROW(NetscapeBookmarks::loadJSON(s.write("none.html", "<html><title>x</title></html>")), ImportError);
}

// A large export (thousands of folders, a few hundred thousand links) is read within a few times
// its own size: what the module answers is written as it is read, never held as records too.
TEST(NetscapeBookmarksFile, ALargeFileIsReadWithinFewTimesItsSize) {
  testing::Scratch s;
  std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  for (int folder = 0; html.size() < (16u << 20); ++folder) {
    html += "<DT><H3 ADD_DATE=\"1700000000\">Folder " + std::to_string(folder) + "</H3>\n<DL><p>\n";
    for (int i = 0; i < 100; ++i) {
      html += "<DT><A HREF=\"https://site" + std::to_string(i) + ".example/a/path/" + std::to_string(folder) +
              "\" ADD_DATE=\"1700000123\" ICON=\"data:image/png;base64,iVBORw0KGgo=\">Page " + std::to_string(i) +
              " in folder " + std::to_string(folder) + " \xC3\xA9t\xC3\xA9</A>\n";
    }
    html += "</DL><p>\n";
  }
  html += "</DL>\n";
  std::string path = s.write("large.html", html);
  const double size = static_cast<double>(html.size());
  std::string().swap(html);
  auto peakAfter = [](const std::function<void()>& work) {
    auto field = [](const char* key) {
      std::string status = testing::readAll("/proc/self/status");
      size_t at = status.find(key);
      return at == std::string::npos ? 0.0 : std::stod(status.substr(at + std::strlen(key))) * 1024.0;
    };
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear) std::fputs("5", clear), std::fclose(clear);  // the peak starts again from now
    double before = field("VmRSS:");
    work();
    return field("VmHWM:") - before;
  };
  size_t written = 0;
  double peak = peakAfter([&] { written = NetscapeBookmarks::loadJSON(path).size(); });
  EXPECT_GT(written, size / 3);
  EXPECT_LT(peak / size, 5.0) << "peak " << peak / 1048576 << " MiB for " << size / 1048576 << " MiB";
}

TEST(NetscapeBookmarksFile, DecodesOnlyWellFormedReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a&amp;b", "a&b"},           {"&amp;lt;", "&lt;"},       {"&bogus;", "&bogus;"},
               {"&abcdefghijk;", "&abcdefghijk;"}, {"&#x110000;", "&#x110000;"}, {"&#xD800;", "&#xD800;"},
               {"&#65;&#x42;&#X43;", "ABC"},  {"&#+65;", "A"},            {"&nbsp;", "\xC2\xA0"},
               {"&AMP;", "&AMP;"},            {"&", "&"}};
  for (const Case& c : cases) EXPECT_EQ(NetscapeBookmarks::decodeEntities(c.in), c.out) << c.in;
}

TEST(NetscapeBookmarksFile, ScansCharactersNotBytes) {
  // A "<" carrying a combining mark is one character, not the start of a tag.
  EXPECT_EQ(tree("<A HREF=\"https://x/\">a<\xCC\x81" "b</A>"),
            "{\"type\":\"folder\",\"title\":\"Bookmarks\",\"children\":[{\"type\":\"url\",\"title\":\"a<\xCC\x81"
            "b\",\"url\":\"https://x/\"}]}");
  TagScanner scanner("<a href = x HREF=y Foo='q r' bar>");
  auto token = scanner.next();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->attributes.at("href"), "y");  // a space after "=" gives the empty value; the later one wins
  EXPECT_EQ(token->attributes.at("foo"), "q r");
  EXPECT_EQ(token->attributes.at("bar"), "");
  EXPECT_FALSE(scanner.next().has_value());
}

TEST(NetscapeBookmarksFile, DeepNestingStaysWithinTheFolderLimit) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<DT><H3>f</H3><DL>";
  deep += "<DT><A HREF=\"https://deep/\">d</A>";
  BookmarkNode root = NetscapeBookmarks::parse(deep);
  EXPECT_EQ(root.linkCount(), 1);
  EXPECT_TRUE(jsonText(toJSON(root)).has_value());  // writable: well within the writer's nesting limit
}

TEST(NetscapeBookmarksFile, LoadFailsWithoutBookmarks) {
  testing::Scratch s;
  try {
    NetscapeBookmarks::load(s.write("empty.html", "<html><title>x</title></html>"));
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "empty.html has no bookmarks");
  }
  EXPECT_NO_THROW(NetscapeBookmarks::load(s.write("headings.html", "<H3></H3>")));
  EXPECT_THROW(NetscapeBookmarks::load(s.path("missing.html")), std::system_error);
  ASSERT_EQ(mkfifo(s.path("pipe.csv").c_str(), 0600), 0);
  EXPECT_THROW(PasswordsCSV::load(s.path("pipe.csv")), std::system_error);  // refused, not waited on
  EXPECT_EQ(NetscapeBookmarks::load(s.write("latin.html", "<A HREF=\"https://l/\">caf\xE9</A>")).children->at(0).title,
            "caf\xC3\xA9");
}

TEST(CSVSplitting, QuotesLineBreaksAndBlankLines) {
  auto rows = CSV::parse("\xEF\xBB\xBFurl,pw\r\n\"a,b\",\"say \"\"hi\"\"\nthere\"x\r\r\n\nlast,\"open");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "url");
  EXPECT_EQ(rows[1], (std::vector<std::string>{"a,b", "say \"hi\"\nthere" "x"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"last", "open"}));
  EXPECT_TRUE(CSV::parse("\xEF\xBB\xBF").empty());
}

TEST(PasswordsCSVFile, FindsColumnsAndSkipsUnusableRows) {
  auto list = PasswordsCSV::parse(
      " Website ,URL ,Username\t, PASSWORD,Note,timeCreated\n"
      "w1,https://a/,ann,pw1,n,1700\n"
      "w2,https://b/,,\n"
      "w3,https://c/,cat,pw3,,inf\n"
      "w4,https://d/\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "https://a/");  // "url" wins over "website", whatever their order
  EXPECT_EQ(list[0].username, "ann");
  EXPECT_EQ(list[0].note, "n");
  EXPECT_EQ(list[0].created, 1700.0);
  EXPECT_FALSE(list[1].note.has_value());
  EXPECT_FALSE(list[1].created.has_value());

  EXPECT_EQ(PasswordsCSV::parse("login_uri,login_password\nhttps://x/,p\n").size(), 1u);
  EXPECT_TRUE(PasswordsCSV::parse("url,password\n").empty());
  auto error = [](const std::string& text) {
    try {
      PasswordsCSV::parse(text);
      return std::string("parsed");
    } catch (const ImportError& e) {
      return e.description();
    }
  };
  EXPECT_EQ(error("name,password\nx,y\n"), "This CSV doesn't have url and password columns");
  EXPECT_EQ(error("\n\r\n"), "The file is empty");
  EXPECT_EQ(error("\xEF\xBB\xBF"), "The file is empty");
  // A stray quote that swallows the lines after it says where, rather than answering nothing
  // (or only the rows before it); one that opens on the last line loses nothing.
  EXPECT_EQ(error("url,password\r\nhttps://a/,p\r\n\"https://b/,q\r\nhttps://c/,r\r\n"),
            "Couldn't read the file past line 3: a quote there is never closed");
  EXPECT_EQ(error("url,password\n\"https://b/,q\nhttps://c/,r\n"),
            "Couldn't read the file past line 2: a quote there is never closed");
  EXPECT_EQ(PasswordsCSV::parse("url,password\nhttps://a/,p\nhttps://b/,\"q").size(), 2u);
}

}  // namespace
}  // namespace velto_import
