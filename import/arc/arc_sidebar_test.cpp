/*
 * Tests ArcSidebar::parse and its static helpers mainContainer, emoji and liveFolderRole against
 * sidebar JSON built from small string builders. The builders splice raw fragments into one
 * container placed after a global container, so each test writes only the items and spaces it
 * checks. failure turns a thrown ImportError into its description, or "ok", so success and failure
 * compare as one string. The cases cover rejected input, which container is chosen, spaces with
 * pinned trees and open tabs, per-profile favourites, theme limits and live-folder roles.
 */
#include "import/arc/arc_sidebar.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "import/import_result.h"

namespace velto_import {
namespace {

ArcSidebar parse(const std::string& text) {
  // Views the string's bytes as uint8_t without copying; the span lives only for this call, while
  // text is still alive.
  return ArcSidebar::parse(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
// Only ImportError is caught, so any other exception escapes and fails the test instead of being
// read as a message.
std::string failure(const std::string& text) {
  try {
    parse(text);
    return "ok";
  } catch (const ImportError& e) {
    return e.description();
  }
}
// A sidebar of one container holding the given items and spaces.
std::string sidebar(const std::string& items, const std::string& spaces, const std::string& extra = "") {
  // The first container holds only "global", so a parser that took the first container would find
  // no items; extra lands after "spaces" inside the same container, so it must begin with a comma
  // (e.g. topAppsContainerIDs).
  return R"({"sidebar":{"containers":[{"global":{}},{"items":[)" + items + R"(],"spaces":[)" + spaces + "]" + extra + "}]}}";
}
std::string tab(const std::string& id, const std::string& url, const std::string& more = "") {
  // savedTitle is "T " plus the id, e.g. tab("t1", …) gives "T t1", which tests read back as
  // pageTitle; more is spliced inside the item and must begin with a comma.
  return R"({"id":")" + id + R"(","data":{"tab":{"savedURL":")" + url + R"(","savedTitle":"T )" + id + R"("}})" + more + "}";
}
std::string item(const std::string& id, const std::string& data, const std::string& children, const std::string& more = "") {
  // data is raw JSON and children a comma-separated list of quoted ids, so an item can list itself
  // to build a cycle.
  return R"({"id":")" + id + R"(","data":)" + data + R"(,"childrenIds":[)" + children + "]" + more + "}";
}

// Every malformed input gives the same message, including arrays and objects nested ten thousand
// deep; a containers array that is empty or holds nothing usable parses to an empty sidebar
// instead of failing.
TEST(ArcSidebarTest, NotASidebarIsTheOneFailure) {
  const std::string message = "StorableSidebar.json is not an Arc sidebar";
  for (const char* text : {"[]", "{}", R"({"sidebar":{}})", R"({"sidebar":{"containers":{}}})", "not json", "\"s\""})
    EXPECT_EQ(failure(text), message) << text;
  EXPECT_EQ(failure(std::string(10000, '[') + std::string(10000, ']')), message);
  std::string deepObject;
  for (int i = 0; i < 10000; ++i) deepObject += R"({"a":)";
  deepObject += "1" + std::string(10000, '}');
  EXPECT_EQ(failure(deepObject), message);
  EXPECT_EQ(parse(R"({"sidebar":{"containers":[]}})"), ArcSidebar{});
  EXPECT_EQ(parse(R"({"sidebar":{"containers":[{"x":1},3]}})"), ArcSidebar{});
}

// As these cases expect, the first container with both items and spaces wins; when none has both,
// the last one with items wins ({"items":[2]} over {"items":[1]}); an empty list gives null.
TEST(ArcSidebarTest, ChoosesTheMainContainer) {
  auto chosen = [](const std::string& containers) {
    auto parsed = velto::parseJSON(containers).value();
    const Value* c = ArcSidebar::mainContainer(parsed.asArray());
    return c ? velto::JSONText(*c) : std::string("none");
  };
  EXPECT_EQ(chosen(R"([{"global":{}},{"items":[],"spaces":[]}])"), R"({"items":[],"spaces":[]})");
  EXPECT_EQ(chosen(R"([{"items":[0],"spaces":[]},{"riredoBrowser":{}},{"items":[1]}])"), R"({"items":[0],"spaces":[]})");
  EXPECT_EQ(chosen(R"([{"x":1},{"riredoBrowser":{}},{"items":[1]},{"items":[2]}])"), R"({"items":[2]})");
  EXPECT_EQ(chosen(R"([])"), "none");
}

TEST(ArcSidebarTest, SpacesWithPinnedTreesAndOpenTabs) {
  std::string items =
      "\"p1\"," + item("p1", "{}", R"("f1","s1","lf","t1","loop","sv1")") + "," +
      item("f1", R"({"list":{}})", R"("t2","f1")", R"(,"title":"Work")") + "," + item("s1", R"({"splitView":{}})", R"("t3","t4")") +
      "," + item("lf", R"({"list":{"automaticLiveFolderData":{"kind":"GitHub"}}})", "") + "," +
      item("loop", R"({"list":{}})", R"("loop")") + "," + item("sv1", R"({"splitView":{}})", R"("t5")") + "," +
      tab("t1", "https://one.example/", R"(,"title":"Mine")") + "," + tab("t2", "https://two.example/") + "," +
      tab("t3", "https://three.example/") + "," + tab("t4", "https://four.example/") + "," + tab("t5", "https://five.example/") +
      "," + item("u1", "{}", R"("t1","t6","s2")") + "," + R"({"id":"t6","data":{"tab":{"savedURL":"https://six.example/","timeLastActiveAt":0}}})" +
      "," + item("s2", R"({"splitView":{}})", R"("t7","t8")") + "," + tab("t7", "https://seven.example/") + "," +
      tab("t8", "https://one.example/") + "," + tab("kid", "https://kid.example/", R"(,"parentID":"u1")");
  // The second element of "spaces" is an object that follows the id "sp"; the entry with no id is
  // dropped, and untitled spaces are numbered among themselves, so "sp" becomes Space 1 and
  // "third" Space 2.
  std::string spaces = R"("sp",{"id":"sp","title":"","profile":{"custom":{"_0":{"directoryBasename":"Profile 1"}}},)"
                       R"("newContainerIDs":[{"pinned":{}},"p1",{"unpinned":{}},"u1"],"containerIDs":["pinned","p1"],)"
                       R"("customInfo":{"iconType":{"emoji":128512},"windowTheme":{"primaryColorPalette":{"midTone":{"red":1,"green":0.5,"blue":-2}},)"
                       R"("background":{"baseColors":[{"red":0,"green":0,"blue":1},{"x":{"red":0,"green":1,"blue":0}},7]}}}},)"
                       R"({"id":"second","title":"Named","profile":{"custom":{"_0":{"directoryBasename":""}}},"containerIDs":["pinned","p1"]},)"
                       R"({"title":"no id"},{"id":"third"})";
  ArcSidebar s = parse(sidebar(items, spaces));
  ASSERT_EQ(s.spaces.size(), 3u);
  const SpaceSuggestion& a = s.spaces[0];
  EXPECT_EQ(a.name, "Space 1");
  EXPECT_EQ(s.spaces[1].name, "Named");
  EXPECT_EQ(s.spaces[2].name, "Space 2");
  EXPECT_EQ(a.profileId, "Profile 1");
  // An empty directoryBasename falls back to "Default".
  EXPECT_EQ(s.spaces[1].profileId, "Default");
  EXPECT_EQ(a.emoji, "\xF0\x9F\x98\x80");
  // red 1 gives FF, green 0.5 gives 80 (127.5 rounded up), and blue -2 is clamped to 00.
  EXPECT_EQ(a.color, "#FF8000");
  // The second base color sits one key deeper and is still read; the bare 7 is skipped.
  EXPECT_EQ(a.colors, (std::vector<std::string>{"#0000FF", "#00FF00"}));
  ASSERT_TRUE(a.theme);
  // The theme is stored as JSON text whose keys come out sorted: blue, green, red.
  EXPECT_TRUE(a.theme->starts_with(R"({"background":{"baseColors":[{"blue":1,"green":0,"red":0},)")) << *a.theme;

  // Pinned: the folder (listing itself, which comes back empty), the split view, the live folder,
  // a link, the loop folder and a one-tab split view as its bare link.
  ASSERT_EQ(a.pinned.size(), 6u);
  EXPECT_EQ(a.pinned[0].title, "Work");
  ASSERT_EQ(a.pinned[0].children->size(), 2u);
  EXPECT_TRUE((*a.pinned[0].children)[1].children->empty());
  EXPECT_EQ(a.pinned[1].role, "split");
  EXPECT_EQ(a.pinned[1].title, "");
  EXPECT_EQ(a.pinned[1].children->size(), 2u);
  EXPECT_EQ(a.pinned[2].role, "liveGitHubPullRequests");
  EXPECT_EQ(a.pinned[2].title, "Pull Requests");
  EXPECT_TRUE(a.pinned[2].children->empty());
  EXPECT_EQ(a.pinned[3].title, "Mine");
  EXPECT_EQ(a.pinned[3].pageTitle, "T t1");
  // A list item with no title is named "Folder"; its self-reference becomes one empty child
  // instead of endless recursion.
  EXPECT_EQ(a.pinned[4].title, "Folder");
  ASSERT_EQ(a.pinned[4].children->size(), 1u);
  EXPECT_TRUE((*a.pinned[4].children)[0].children->empty());
  EXPECT_EQ(a.pinned[5].url, "https://five.example/");

  // Open tabs: t1 is already pinned; the split view's two tabs share its id; a child by
  // "parentID" only is not an open tab.
  ASSERT_EQ(a.tabs.size(), 3u);
  EXPECT_EQ(a.tabs[0].url, "https://six.example/");
  // A stored timeLastActiveAt of 0 does not come back as 0: the value is offset to this number.
  EXPECT_EQ(a.tabs[0].lastActive, 978307200000.0);
  EXPECT_EQ(a.tabs[1].splitId, "s2");
  EXPECT_EQ(a.tabs[2].splitId, "s2");
  EXPECT_FALSE(a.tabs[0].pinned);
  // The same pinned container in another space is walked again there.
  EXPECT_EQ(s.spaces[1].pinned.size(), 6u);

  // t1 and t8 share a URL and the earlier item, t1, keeps it; "kid" gets an icon entry even though
  // it is not an open tab.
  EXPECT_EQ(s.iconItems.at("https://one.example/"), "t1");
  EXPECT_EQ(s.iconItems.at("https://kid.example/"), "kid");
}

TEST(ArcSidebarTest, FavoritesPerProfile) {
  std::string items = item("A", "{}", R"("a1")") + "," + item("B", "{}", R"("b1")") + "," + item("C", "{}", R"("sv")") + "," +
                      item("sv", R"({"splitView":{}})", R"("c1","c2")") + "," + item("E", "{}", "") + "," +
                      tab("a1", "https://a.example/") + "," + tab("b1", "https://b.example/") + "," +
                      tab("c1", "https://c.example/") + "," + tab("c2", "https://d.example/");
  // Markers and container ids alternate: each marker names a profile ("default" means "Default")
  // and the id after it adds that container's tabs.
  std::string top = R"(,"topAppsContainerIDs":[{"default":{}},"A",{"custom":{"_0":{"directoryBasename":"D"}}},"B",)"
                    R"({"default":{}},"C",{"custom":{"_0":{"directoryBasename":"Empty"}}},"E",{"nothing":1},"A","odd"])";
  ArcSidebar s = parse(sidebar(items, "", top));
  // "Empty" maps to a container with no children and gets no entry; the unknown marker and the
  // unpaired "odd" add nothing, so Default holds a1, c1 and c2.
  ASSERT_EQ(s.favorites.size(), 2u);
  const auto& mine = s.favorites.at("Default");
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].url, "https://a.example/");
  EXPECT_TRUE(mine[0].pinned);
  EXPECT_FALSE(mine[1].splitId);  // favourites don't mark split views
  EXPECT_EQ(s.favorites.at("D").size(), 1u);
}

TEST(ArcSidebarTest, ThemesAreCopiedUnderABudget) {
  auto theme = [](const std::string& windowTheme) {
    std::string spaces = R"({"id":"s","customInfo":{"windowTheme":)" + windowTheme + "}}";
    return parse(sidebar("", spaces)).spaces.at(0);
  };
  std::string wide = "{";
  for (int i = 0; i < 33; ++i) wide += (i ? "," : "") + std::string("\"k") + std::to_string(i) + R"(":{"red":1,"green":1,"blue":1})";
  wide += "}";
  SpaceSuggestion s = theme(wide);
  // With 33 keys the theme is over budget, and nothing survives, not even color or colors taken
  // from it.
  EXPECT_FALSE(s.theme || s.color || s.colors);

  std::string colors;
  for (int i = 0; i < 10; ++i) colors += (i ? "," : "") + std::string(R"({"red":0,"green":0,"blue":)") + std::to_string(i / 10.0) + "}";
  s = theme(R"({"baseColors":[)" + colors + "]}");
  ASSERT_TRUE(s.colors);
  // Ten base colors are cut to four.
  EXPECT_EQ(s.colors->size(), 4u);

  std::string deep = "1";
  for (int i = 0; i < 20; ++i) deep = R"({"a":)" + deep + "}";
  s = theme(deep);
  // The levels from the twelfth on fall off.
  std::string kept = "{}";
  for (int i = 0; i < 11; ++i) kept = R"({"a":)" + kept + "}";
  EXPECT_EQ(s.theme, kept);
  // midTone lacks blue and gives no color, so the complete color under "z" is used.
  EXPECT_EQ(theme(R"({"midTone":{"red":0.2,"green":0.4}, "z":{"red":0,"green":0,"blue":0}})").color, "#000000");

  Value surrogate = velto::parseJSON(R"({"emoji":55296})").value();
  // The code point in surrogate yields no emoji.
  EXPECT_FALSE(ArcSidebar::emoji(&surrogate));
  Value v2 = velto::parseJSON(R"({"emoji_v2":"🙂","emoji":"x"})").value();
  // A string under emoji_v2 wins over the number under emoji.
  EXPECT_EQ(ArcSidebar::emoji(&v2), "🙂");
}

TEST(ArcSidebarTest, LiveFolderRoles) {
  auto role = [](const std::string& data) {
    Value v = velto::parseJSON(data).value();
    return ArcSidebar::liveFolderRole(&v).value_or("none");
  };
  // The provider name is matched regardless of case inside the data's values; with two names in an
  // array, the Bitbucket role is chosen.
  EXPECT_EQ(role(R"({"automaticLiveFolderData":{"src":"GITHUB"}})"), "liveGitHubPullRequests");
  EXPECT_EQ(role(R"({"automaticLiveFolderData":["github","Bitbucket"]})"), "liveBitbucketPullRequests");
  // A bare string as the data gives no role, and so does a provider name under any other key.
  EXPECT_EQ(role(R"({"automaticLiveFolderData":"gitlab"})"), "none");
  EXPECT_EQ(role(R"({"other":"github"})"), "none");
}

}  // namespace
}  // namespace velto_import
