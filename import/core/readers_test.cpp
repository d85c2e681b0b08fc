/*
 * Exercises both readers through their plain C++ entry points with Google Test. The Chromium JSON
 * reader gets table-driven cases for roots, byte order marks, trailing data and dates, then depth,
 * node limit and account-file merging. The Netscape HTML reader gets a typical export and input
 * built to push its limits. Inputs are strings wrapped by `in`, and most checks search the JSON
 * that writeJSON produces for a fragment.
 */
#include "import/core/readers.h"

#include <gtest/gtest.h>

#include <string>

namespace velto_import_core {
namespace {

// The span points into `text`, so the string must outlive the call that reads it.
Input in(const std::string& text) {
  return {Input::State::bytes, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}};
}

// Empty unless the status is ok.
std::string json(const Answer& a) {
  std::string out;
  if (a.status == Status::ok) writeJSON(a.tree, out);
  return out;
}

// Wraps `children` in a bookmark_bar folder named `name`, which is empty by default.
std::string bar(const std::string& children, const std::string& name = "") {
  return R"({"roots":{"bookmark_bar":{"type":"folder","name":")" + name + R"(","children":[)" + children + "]}}}";
}
const std::string kLink = R"({"type":"url","name":"A","url":"https://a/"})";

TEST(ChromiumBookmarksReader, ReadsRootsDatesAndLimits) {
  // The date case expects 13300000000000000 microseconds counted from 1601, less the 11644473600
  // seconds from 1601 to 1970, in milliseconds: 1655526400000. The other date cases only require
  // the link to survive.
  struct Case {
    const char* what;
    std::string file;
    Status status;
    std::string contains;
  } cases[] = {
      {"named bar keeps its name", bar(kLink, "Mine"), Status::ok, R"("title":"Mine")"},
      {"unnamed bar gets the default", bar(kLink), Status::ok, R"("title":"Bookmarks Bar")"},
      {"byte order mark", "\xEF\xBB\xBF" + bar(kLink), Status::ok, R"("role":"toolbar")"},
      {"trailing comma", bar(kLink) + ",", Status::unreadable, ""},
      {"trailing white space", bar(kLink) + " \r\n\t", Status::ok, "https://a/"},
      {"empty file", "", Status::unreadable, ""},
      {"no roots", "{}", Status::unreadable, ""},
      {"date as string", bar(R"({"type":"url","name":"A","url":"u","date_added":"13300000000000000"})"), Status::ok,
       R"("dateAdded":1655526400000)"},
      {"date as number", bar(R"({"type":"url","name":"A","url":"u","date_added":13300000000000000})"), Status::ok,
       R"("url":"u"})"},
      {"date beyond 64 bits", bar(R"({"type":"url","name":"A","url":"u","date_added":"99999999999999999999"})"),
       Status::ok, R"("url":"u"})"},
      {"date zero", bar(R"({"type":"url","name":"A","url":"u","date_added":"0"})"), Status::ok, R"("url":"u"})"},
  };
  // For failing cases `contains` is empty and an empty output still finds it at position 0, so
  // only the status is checked.
  for (const Case& c : cases) {
    Answer a = chromiumBookmarks(in(c.file), {});
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_NE(json(a).find(c.contains), std::string::npos) << c.what << ": " << json(a);
  }
}

// 201 levels of bare brackets is past the nesting limit, while 300 '[' inside a string are just
// text.
TEST(ChromiumBookmarksReader, RefusesDeepNestingBeforeParsing) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(chromiumBookmarks(in(nested(201)), {}).status, Status::unreadable);
  // Brackets inside strings don't count.
  std::string quoted = bar(R"({"type":"url","name":")" + std::string(300, '[') + R"(","url":"u"})");
  EXPECT_EQ(chromiumBookmarks(in(quoted), {}).status, Status::ok);
}

// Wraps kLink in 70 folders and adds three entries that must be dropped: an empty URL, an unknown
// type and a bare number.
TEST(ChromiumBookmarksReader, DropsBadNodesAndStopsAtDepth) {
  std::string deep = kLink;
  for (int i = 0; i < 70; ++i) deep = R"({"type":"folder","name":"f","children":[)" + deep + "]}";
  Answer a = chromiumBookmarks(in(bar(deep + R"(,{"type":"url","name":"E","url":""},{"type":"x"},5)")), {});
  ASSERT_EQ(a.status, Status::ok);
  // The bar is at depth 0; its 70 nested folders stop holding children at depth 64.
  const Node* node = &a.tree.children->at(0);
  ASSERT_EQ(node->children->size(), 1u);  // the empty url, the unknown type and the number are gone
  int depth = 0;
  while (!node->children->empty()) node = &node->children->at(0), ++depth;
  EXPECT_EQ(depth, 64);
  EXPECT_FALSE(node->link);
}

// The account file's bar links are appended after the main bar's, and its "synced" root becomes a
// second top folder with role "mobile".
TEST(ChromiumBookmarksReader, MergesTheAccountFile) {
  std::string account = R"({"roots":{"bookmark_bar":{"type":"folder","children":[{"type":"url","name":"B","url":"https://b/"}]},
    "synced":{"type":"folder","children":[{"type":"url","name":"M","url":"https://m/"}]}}})";
  Answer both = chromiumBookmarks(in(bar(kLink)), in(account));
  ASSERT_EQ(both.status, Status::ok);
  ASSERT_EQ(both.tree.children->size(), 2u);
  EXPECT_EQ(both.tree.children->at(0).children->size(), 2u);
  EXPECT_EQ(both.tree.children->at(0).children->at(1).title, "B");
  EXPECT_EQ(both.tree.children->at(1).role, "mobile");

  Answer onlyAccount = chromiumBookmarks({}, in(account));
  EXPECT_EQ(onlyAccount.status, Status::ok);
  // An unreadable account file is ignored when the main file reads; both absent gives notFound,
  // and a too-large main file wins over a good account file.
  Answer brokenAccount = chromiumBookmarks(in(bar(kLink)), in("{"));
  ASSERT_EQ(brokenAccount.status, Status::ok);
  EXPECT_EQ(brokenAccount.tree.children->size(), 1u);
  EXPECT_EQ(chromiumBookmarks({}, {}).status, Status::notFound);
  EXPECT_EQ(chromiumBookmarks({Input::State::tooLarge, {}}, in(account)).status, Status::tooLarge);
}

// 260000 links is over the node limit, and the bar itself counts as one node.
TEST(ChromiumBookmarksReader, StopsAtTheNodeLimit) {
  std::string many;
  for (int i = 0; i < 260000; ++i) many += (i ? "," : "") + kLink;
  Answer a = chromiumBookmarks(in(bar(many)), {});
  ASSERT_EQ(a.status, Status::ok);
  EXPECT_EQ(a.tree.children->at(0).children->size(), kMaxNodes - 1);  // the bar itself is a node
}

// The outer list maps to the root, the link inside the comment is never read and ADD_DATE="0"
// gives no date. "place:" and empty URLs are dropped, an empty title takes the URL, a heading
// without a list becomes an empty folder and an untitled list becomes a "list" folder.
TEST(NetscapeBookmarksReader, ReadsTheUsualExport) {
  std::string html = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- a comment <A HREF="https://hidden/">x</A> -->
<TITLE>Bookmarks</TITLE><H1>Bookmarks</H1>
<DL><p>
  <DT><H3 ADD_DATE="1700000000" PERSONAL_TOOLBAR_FOLDER="TRUE">Bar &amp; more</H3>
  <DL><p>
    <DT><A HREF="https://a/?x=1&amp;y=2" ADD_DATE="0">  A &lt;b&gt;  </A>
    <DT><A HREF="place:sort=8">smart</A>
    <DT><A HREF="">empty</A>
    <DT><A HREF='https://c/'></A>
  </DL><p>
  <DT><H3>Empty</H3>
  <DT><A HREF="https://after/">after</A>
  <DL><DT><A HREF="https://nested/">n</A></DL>
</DL>)";
  Answer a = netscapeBookmarks(in(html));
  ASSERT_EQ(a.status, Status::ok);
  std::string text = json(a);
  EXPECT_NE(text.find(R"({"type":"folder","title":"Bar & more","dateAdded":1700000000000,"children":[)"
                      R"({"type":"url","title":"A <b>","url":"https://a/?x=1&y=2"},)"
                      R"({"type":"url","title":"https://c/","url":"https://c/"}],"role":"toolbar"})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find("place:"), std::string::npos);
  EXPECT_NE(text.find(R"({"type":"folder","title":"Empty","children":[]},{"type":"url","title":"after","url":"https://after/"},)"
                      R"({"type":"folder","title":"","children":[)"
                      R"({"type":"url","title":"n","url":"https://nested/"}],"role":"list"})"),
            std::string::npos)
      << text;
}

// Covers a page with no links, an unterminated final tag, 10000 nested headings that must stop at
// the depth limit, and a Latin-1 byte.
TEST(NetscapeBookmarksReader, HostileInputStaysBounded) {
  EXPECT_EQ(netscapeBookmarks(in("<html><body>nothing</body></html>")).status, Status::unreadable);
  EXPECT_EQ(netscapeBookmarks(in("<A HREF=\"x\"")).status, Status::ok);  // unterminated tag at the end

  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<DT><H3>f</H3><DL>";
  deep += "<DT><A HREF=\"https://deep/\">d</A>";
  Answer a = netscapeBookmarks(in(deep));
  ASSERT_EQ(a.status, Status::ok);
  int depth = 0;
  const Node* node = &a.tree;
  while (node->children && !node->children->empty()) node = &node->children->back(), ++depth;
  EXPECT_LE(depth, 66);
  EXPECT_TRUE(node->link);  // the link lands in the deepest folder that was kept

  std::string latin = "<A HREF=\"https://l/\">caf\xE9</A>";
  EXPECT_NE(json(netscapeBookmarks(in(latin))).find("caf\xC3\xA9"), std::string::npos);
}

}  // namespace
}  // namespace velto_import_core
