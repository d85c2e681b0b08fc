/*
 * Tests the Arc extras readers against hand-built inputs: Air Traffic Control rules and their
 * fallback, the archive with its cap and threshold, bounded file reads around links, pipes and
 * folder edges, the favicon cache with its merge, and the threshold read from a preferences plist.
 * Each test checks counts as well as values, so the counts of skipped, dropped or kept entries are
 * part of what these readers promise.
 */
#include "import/arc/arc_extras.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/json.h"
#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

namespace fs = std::filesystem;

// A view over the string's own storage, so the string must outlive the span; each call below
// passes a temporary that lasts until the end of the full expression.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
// Builds one rule entry in Arc's encoded shape, where `how` is the single key naming the match
// kind and `to` defaults to a space destination for S1. The text is pasted in raw, so JSON escapes
// such as a backslash-n reach the parser as written.
std::string rule(const std::string& id, const std::string& how, const std::string& text,
                 const std::string& to = R"({"space":{"_0":{"space":{"_0":"S1"}}}})") {
  return R"({"id":")" + id + R"(","destination":)" + to + R"(,"sourceComponents":[{"componentType":{"urlMatch":{"_0":{")" +
         how + R"(":{}},"_1":")" + text + R"("}}}]})";
}

TEST(ArcRoutingTest, RulesFallbackAndSkippedEntries) {
  const ArcExtras::SpaceNames names{{"S1", "Work"}};
  // Of these eleven entries only r1, r2 and the 128-character id survive. The eight others are
  // skipped: startsWith, whitespace-only text, a 129-character id, an empty id, 2049 characters of
  // text, an unknown destination, a bare string and an object with only an id.
  std::string file = R"({"defaultDestination":{"riredoArc":{"_0":{"mostRecent":{}}}},"rules":[)" +
                     rule("r1", "contains", "  github.com \\n") + "," + rule("r2", "matches", "https://x.example/") + "," +
                     rule("r3", "startsWith", "a") + "," + rule("r4", "contains", "   ") + "," +
                     rule(std::string(128, 'i'), "contains", "t", R"({"riredoArc":{"_0":{"space":{"_0":"S9"}}}})") + "," +
                     rule(std::string(129, 'i'), "contains", "t") + "," + rule("", "contains", "t") + "," +
                     rule("r8", "contains", std::string(2049, 'a')) + "," +
                     rule("r9", "contains", "t", R"({"elsewhere":{}})") + R"(,"not a rule",{"id":"r10"}]})";
  ArcRouting r = ArcExtras::routing(bytes(file), names);
  ASSERT_EQ(r.rules.size(), 3u);
  // The surrounding spaces and the escaped newline are trimmed off.
  EXPECT_EQ(r.rules[0].text, "github.com");
  EXPECT_EQ(r.rules[0].match, ArcLinkRule::Match::contains);
  EXPECT_EQ(r.rules[0].to.spaceName, "Work");
  // The "matches" kind is read as an exact match.
  EXPECT_EQ(r.rules[1].match, ArcLinkRule::Match::equals);
  EXPECT_EQ(r.rules[2].to.kind, ArcLinkDestination::Kind::riredoArc);
  // An unknown space id is kept as the id, but it gets no name.
  EXPECT_EQ(r.rules[2].to.spaceId, "S9");
  EXPECT_FALSE(r.rules[2].to.spaceName);
  EXPECT_EQ(r.skipped, 8);
  ASSERT_TRUE(r.fallback);
  EXPECT_FALSE(r.changesFallback());
  // A Riredo Arc fallback with mostRecent serializes with no space fields and leaves the fallback
  // unchanged.
  EXPECT_EQ(velto::JSONText(toJSON(*r.fallback)), R"({"kind":"riredoArc"})");

  // A plain space fallback counts as a change.
  EXPECT_TRUE(ArcExtras::routing(bytes(R"({"defaultDestination":{"space":{"_0":{"mostRecent":{}}}}})"), {}).changesFallback());
  // A rules member that isn't an array gives no rules and no skips, and with no defaultDestination
  // there is no fallback change.
  ArcRouting empty = ArcExtras::routing(bytes(R"({"rules":"x"})"), {});
  EXPECT_TRUE(empty.rules.empty() && empty.skipped == 0 && !empty.changesFallback());

  std::string many = R"({"rules":[)";
  for (int i = 0; i < 1005; ++i) many += (i ? "," : "") + rule("r" + std::to_string(i), "contains", "t");
  ArcRouting capped = ArcExtras::routing(bytes(many + "]}"), {});
  // The first 1000 rules are kept and the 5 past the cap are counted as skipped.
  EXPECT_EQ(capped.rules.size(), 1000u);
  EXPECT_EQ(capped.skipped, 5);

  // An array, a bare string, truncated JSON and empty input all fail at the top level with the
  // same description.
  for (const char* bad : {"[]", "\"text\"", "{", ""}) {
    try {
      ArcExtras::routing(bytes(bad), {});
      ADD_FAILURE() << bad;
    } catch (const ImportError& e) {
      EXPECT_EQ(e.description(), "StorableLinkRouting.json is not Arc's Air Traffic Control file");
    }
  }
}

// Builds one archive entry; `more` adds members such as reason and source after archivedAt.
std::string entry(const std::string& url, double at, const std::string& more = "") {
  return R"({"sidebarItem":{"data":{"tab":{"savedURL":")" + url + R"(","savedTitle":"T"}}},"archivedAt":)" +
         std::to_string(at) + more + "}";
}

TEST(ArcArchiveTest, NewestTabsWithinTheLimits) {
  // The bare "id" string, the file URL, the string archivedAt and the 8200-character URL are all
  // rejected. They are not counted in dropped, which counts only tabs cut by the cap.
  std::string items = entry("https://a.example/", 0, R"(,"reason":"auto","source":{"space":{"_0":"S1"}})") + "," +
                      entry("https://b.example/", 10, R"(,"source":{"space":{"_0":"gone"}})") + ",\"id\"," +
                      entry("file:///etc/passwd", 5) + "," + R"({"sidebarItem":{"data":{"tab":{"savedURL":"https://c.example/"}}},"archivedAt":"1"})" +
                      "," + entry("https://" + std::string(8200, 'x'), 1);
  std::string file = R"({"items":[)" + items + "]}";
  ArcArchive a = ArcExtras::archive(std::vector<uint8_t>(file.begin(), file.end()), "sevenDays", {{"S1", "Work"}});
  ASSERT_EQ(a.tabs.size(), 2u);
  // Tabs are sorted newest first, so b (archivedAt 10) comes before a (archivedAt 0). b's source
  // space "gone" isn't in the names, so its space id is cleared, unlike in routing.
  EXPECT_EQ(a.tabs[0].url, "https://b.example/");
  EXPECT_FALSE(a.tabs[0].spaceId);
  // archivedAt 0 plus Arc's epoch offset of 978307200 seconds, given in milliseconds.
  EXPECT_EQ(a.tabs[1].archivedAt, 978307200000.0);
  EXPECT_EQ(a.tabs[1].spaceName, "Work");
  EXPECT_TRUE(a.tabs[1].automatic);
  EXPECT_EQ(a.dropped, 0);
  // sevenDays is 7 × 24 × 60 = 10080 minutes.
  EXPECT_EQ(a.cleanUpAfterMinutes, 10080);

  std::string big = R"({"items":[)";
  for (int i = 0; i < 1600; ++i) big += (i ? "," : "") + entry("https://t.example/" + std::to_string(i), i);
  big += "]}";
  a = ArcExtras::archive(std::vector<uint8_t>(big.begin(), big.end()), "fortnight", {});
  // Of 1600 tabs the 1500 newest are kept (archivedAt 1599 down to 100), so the oldest kept is
  // number 100 and 100 are dropped. The unknown setting "fortnight" gives no minutes.
  EXPECT_EQ(a.tabs.size(), 1500u);
  EXPECT_EQ(a.dropped, 100);
  EXPECT_EQ(a.tabs.back().url, "https://t.example/100");
  EXPECT_FALSE(a.cleanUpAfterMinutes);

  // With no archive file the threshold is still read; thirtyDays is 30 × 1440 = 43200 minutes.
  a = ArcExtras::archive(std::nullopt, "thirtyDays", {});
  EXPECT_TRUE(a.tabs.empty());
  EXPECT_EQ(a.cleanUpAfterMinutes, 43200);
  std::string array = "[]";
  EXPECT_THROW(ArcExtras::archive(std::vector<uint8_t>(array.begin(), array.end()), std::nullopt, {}), ImportError);

  std::string title(2000, 'a');
  // The item's title (2000 bytes) becomes customTitle cut to 1024 bytes. With no savedTitle the
  // plain title is empty.
  Value e = velto::parseJSON(R"({"sidebarItem":{"title":")" + title + R"(","data":{"tab":{"savedURL":"https://a.example/"}}},"archivedAt":1})").value();
  auto t = ArcExtras::archived(e, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->customTitle->size(), 1024u);
  EXPECT_EQ(t->title, "");
}

TEST(ArcBoundedReadTest, OnlyRegularFilesInsideTheFolder) {
  testing::Scratch s;
  std::string arc = s.path("Arc");
  s.write("Arc/exact", std::string(10, 'x'));
  s.write("Arc/empty", "");
  s.write("Arc2/sibling", "x");
  s.write("outside/secret", "x");
  // Three links: one to a file, one to a folder outside Arc, and one to the Arc folder itself.
  fs::create_symlink(s.path("Arc/exact"), s.path("Arc/link"));
  fs::create_symlink(s.path("outside"), s.path("Arc/linked"));
  fs::create_symlink(arc, s.path("ArcLink"));
  ASSERT_EQ(::mkfifo(s.path("Arc/pipe").c_str(), 0600), 0);
  auto read = [&](const std::string& file, const std::string& within = "", int64_t limit = 10) {
    auto b = ArcExtras::boundedRead(s.path(file), within.empty() ? arc : s.path(within), limit);
    return b ? std::to_string(b->size()) : std::string("none");
  };
  EXPECT_EQ(read("Arc/exact"), "10");
  // A trailing slash on the folder still matches.
  EXPECT_EQ(read("Arc/exact", "Arc/"), "10");
  // The limit is inclusive: 10 bytes pass a limit of 10 and fail a limit of 9.
  EXPECT_EQ(read("Arc/exact", "", 9), "none");
  EXPECT_EQ(read("Arc/empty"), "0");
  EXPECT_EQ(read("Arc/link"), "none");
  // Only the last component is a regular name here, but its real path resolves outside Arc, so it
  // is refused.
  EXPECT_EQ(read("Arc/linked/secret"), "none");
  // Reading through a linked folder works when `within` names that same link.
  EXPECT_EQ(read("ArcLink/exact", "ArcLink"), "10");
  EXPECT_EQ(read("Arc/pipe"), "none");
  EXPECT_EQ(read("Arc"), "none");
  // Arc2 shares Arc's text prefix but is a different folder, so the check works on whole path
  // components.
  EXPECT_EQ(read("Arc2/sibling"), "none");
  EXPECT_EQ(read("Arc/missing"), "none");
}

TEST(ArcIconCacheTest, CachedIconsWinWithinTheirBudget) {
  EXPECT_EQ(ArcExtras::iconFileName(""), "d41d8cd98f00b204e9800998ecf8427e");
  testing::Scratch s;
  // The PNG signature followed by four bytes of data.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  s.write("Arc/SidebarItemsFaviconCache/" + ArcExtras::iconFileName("i1"), png);
  s.write("Arc/SidebarItemsFaviconCache/" + ArcExtras::iconFileName("i2"), "not a png");
  // A valid PNG that is too large for the cache's size budget.
  s.write("Arc/SidebarItemsFaviconCache/" + ArcExtras::iconFileName("i3"), png + std::string(16384, 'x'));
  s.write("Arc/SidebarItemsFaviconCache/" + ArcExtras::iconFileName("i4"), png);
  std::map<std::string, std::string> items{{"https://a.example:8443/p", "i1"}, {"https://b.example/", "i2"},
                                           {"https://c.example/", "i3"}, {"https://d.example/", "i4"}};
  // A known icon for d's page supplies the icon URL that its cached PNG is stored under.
  std::vector<ImportedFavicon> known{{"https://d.example/", "https://d.example/icon.png", "old"}};
  auto cached = ArcExtras::cachedFavicons(s.path("Arc/SidebarItemsFaviconCache"), s.path("Arc"), items,
                                          {"about:blank", "https://a.example:8443/p", "https://a.example:8443/p",
                                           "https://b.example/", "https://c.example/", "https://d.example/"},
                                          known);
  // b fails the PNG check and c is over the budget. about:blank has no item, and a's repeated page
  // yields one icon.
  ASSERT_EQ(cached.size(), 2u);
  // With no known icon URL, the page's origin (port kept) plus /favicon.ico is used.
  EXPECT_EQ(cached[0].icon, "https://a.example:8443/favicon.ico");
  EXPECT_EQ(cached[0].png, "iVBORw0KGgpkYXRh");
  EXPECT_EQ(cached[1].icon, "https://d.example/icon.png");

  std::vector<ImportedFavicon> others{{"https://d.example/", "x", "old"},
                                      {"https://e.example/", "x", std::string(6291456, 'A')},
                                      {"https://f.example/", "x", "small"}};
  // Cached icons win, so others' d entry is dropped. e's 6291456-byte icon is also left out, which
  // leaves a, d and f, with f last.
  auto merged = ArcExtras::preferring(cached, others);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[2].page, "https://f.example/");
}

TEST(ArcThresholdTest, ReadsTheSettingFromArcsPreferences) {
  testing::Scratch s;
  auto plist = [&](const std::string& body) {
    return s.write("Preferences/company.thebrowser.Browser.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>");
  };
  // Only a string value in an XML plist is accepted. An integer value, binary plist bytes and a
  // missing file all give nothing.
  EXPECT_EQ(ArcExtras::threshold(plist("<key>autoArchiveTimeThreshold</key><string>sevenDays</string>")), "sevenDays");
  EXPECT_FALSE(ArcExtras::threshold(plist("<key>autoArchiveTimeThreshold</key><integer>7</integer>")));
  EXPECT_FALSE(ArcExtras::threshold(s.write("Preferences/company.thebrowser.Browser.plist", "bplist00garbage")));
  EXPECT_FALSE(ArcExtras::threshold(s.path("Preferences/missing.plist")));
}

}  // namespace
}  // namespace velto_import
