/*
 * Checks the Zen session reader three ways: by parsing a session document directly, by loading it
 * from a profile directory, and through discovery listing a Zen profile's spaces. One shared
 * session string holds a repeated workspace id, an unnamed workspace, nested folders ordered by
 * their previous siblings, a live folder, a glance tab, an essential with a PNG image and a
 * private window. The load test packs that string in the jsonlz4 layout built by the helper below.
 * It puts the packed file behind a damaged primary file, with prefs and containers files beside
 * it.
 */
#include "import/firefox/zen_sidebar.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include "base/encoding.h"
#include "import/browser_discovery.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

// Packs JSON the way the reader expects to find it on disk: the eight bytes of the header string
// including its trailing NUL, then the uncompressed length in four bytes, then one raw LZ4 block.
std::string mozLz4(const std::string& json) {
  // The buffer is sized for the worst case first, then cut down to the length the compressor
  // reports.
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(json.size()))), '\0');
  packed.resize(static_cast<size_t>(
      LZ4_compress_default(json.data(), packed.data(), static_cast<int>(json.size()), static_cast<int>(packed.size()))));
  std::string out("mozLz40", 8);
  // The length goes low byte first; for example, a 300-byte document gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(json.size() >> (8 * i));
  return out + packed;
}

// The first gradient colour has a fractional channel, 127.5, which the test expects back as 80 in
// hex, and the second colour is marked primary; the uuid w1 and the zenSyncId t-a each appear
// twice.
const char* kSession = R"({"windows":[
  {"spaces":[
     {"uuid":"w1","name":"Work","icon":"💼","containerTabId":"2",
      "theme":{"gradientColors":[{"c":[255,0,127.5]},{"c":"#0a0b0c","isPrimary":true}]}},
     {"uuid":"w2","icon":"ab"},{"uuid":"w1","name":"repeat"}],
   "folders":[{"id":"f1","name":"Docs","workspaceId":"w2"},
              {"id":"f2","name":"Inner","parentId":"f1","prevSiblingInfo":{"id":"t-a"}},
              {"id":"f3","parentId":"f1","prevSiblingInfo":{}},
              {"id":"live","isLiveFolder":true}],
   "tabs":[
     {"zenEssential":"true","userContextId":2,"entries":[{"url":"https://mail.example/","title":"Mail"}],
      "image":"data:image/png;base64,iVBORw0KGgoAAAA="},
     {"pinned":true,"zenSyncId":"t-a","groupId":"f1","zenStaticLabel":"Notes","entries":[{"url":"https://a.example/","title":"A page"}]},
     {"pinned":true,"zenSyncId":"t-b","groupId":"f2","entries":[{"url":"https://b.example/"}]},
     {"pinned":true,"zenSyncId":"t-a","entries":[{"url":"https://dup.example/"}]},
     {"pinned":true,"zenWorkspace":"w1","_zenPinnedInitialState":{"entry":{"url":"https://initial.example/","title":"I"}},
      "entries":[{"url":"https://now.example/"}]},
     {"zenIsGlance":true,"entries":[{"url":"https://glance.example/"}]},
     {"userContextId":"2","lastAccessed":1700000000000,"entries":[{"url":"https://open.example/","title":"Open"}]},
     {"zenWorkspace":"w2","entries":[{"url":"https://second.example/"}]}]},
  {"isPrivate":true,"tabs":[{"entries":[{"url":"https://private.example/"}]}]}]})";

TEST(ZenSidebar, WorkspacesTabsFoldersAndIcons) {
  ZenSidebar z = ZenSidebar::parse(kSession, "p1", {});
  // There are three workspace entries but only two spaces: the second entry with uuid w1 adds
  // none.
  ASSERT_EQ(z.spaces.size(), 2u);
  const SpaceSuggestion& work = z.spaces[0];
  EXPECT_EQ(work.name, "Work");
  // The primary colour comes first, and both colours come out as upper-case hex.
  EXPECT_EQ(work.colors, (std::vector<std::string>{"#0A0B0C", "#FF0080"}));
  EXPECT_EQ(work.color, "#0A0B0C");
  EXPECT_EQ(work.emoji, "💼");
  // The container comes from containerTabId even though it is written as a string.
  EXPECT_EQ(work.container, 2);
  EXPECT_EQ(work.profileId, "p1");
  ASSERT_EQ(work.pinned.size(), 1u);
  // A pinned tab's stored initial entry wins over the page the tab shows now.
  EXPECT_EQ(work.pinned[0].url, "https://initial.example/");
  ASSERT_EQ(work.tabs.size(), 1u);  // the open tab goes to its container's space
  EXPECT_EQ(work.tabs[0].url, "https://open.example/");
  EXPECT_EQ(work.tabs[0].lastActive, 1700000000000.0);

  const SpaceSuggestion& second = z.spaces[1];
  // A workspace with no name is named by its position, here the second.
  EXPECT_EQ(second.name, "Space 2");
  // An icon made of plain letters gives no emoji.
  EXPECT_FALSE(second.emoji);
  ASSERT_EQ(second.pinned.size(), 1u);
  // The Docs folder, f1, joins w2 through its workspaceId.
  const BookmarkNode& docs = second.pinned[0];
  EXPECT_EQ(docs.title, "Docs");
  ASSERT_EQ(docs.children->size(), 3u);  // f3 first, the tab, then f2 after it
  // f3 has no name and takes the default folder title.
  EXPECT_EQ((*docs.children)[0].title, "Folder");
  // zenStaticLabel becomes the bookmark's title, while the entry's own title is kept as pageTitle.
  EXPECT_EQ((*docs.children)[1].title, "Notes");
  EXPECT_EQ((*docs.children)[1].pageTitle, "A page");
  EXPECT_EQ((*docs.children)[2].title, "Inner");
  EXPECT_EQ((*(*docs.children)[2].children)[0].url, "https://b.example/");
  // Only the w2 tab lands here: the glance tab and the private window's tab reach neither space.
  ASSERT_EQ(second.tabs.size(), 1u);

  ASSERT_EQ(z.essentials.size(), 1u);
  EXPECT_EQ(z.essentials[0].container, 2);
  ASSERT_EQ(z.favicons.size(), 1u);
  // The essential's PNG image is recorded against the favicon.ico path of its page's origin.
  EXPECT_EQ(z.favicons[0].icon, "https://mail.example/favicon.ico");

  // A top level that is not an object counts as malformed.
  EXPECT_THROW(ZenSidebar::parse("[]", "p", {}), ImportError);
  EXPECT_TRUE(ZenSidebar::parse(R"({"tabs":[{"entries":[{"url":"https://x/"}]}]})", "p", {}).spaces.empty());
  // Spaces that all lack an id give no sidebar; their pinned and open tabs are dropped with them.
  for (const char* tab : {R"({"pinned":true,"groupId":"x","entries":[{"url":"https://a/"}]})",
                          R"({"entries":[{"url":"https://a/"}]})"}) {
    std::string session = std::string(R"({"spaces":[{"name":"a"}],"folders":[{"id":"x"}],"tabs":[)") + tab + "]}";
    EXPECT_TRUE(ZenSidebar::parse(session, "p", {}).spaces.empty()) << tab;
  }
}

TEST(ZenSidebar, LoadsTheFirstReadableFileWithTheProfileSettings) {
  testing::Scratch dir;
  // An empty directory holds no session file at all.
  EXPECT_THROW(ZenSidebar::load(dir.path(), "p", Cancellation()), ImportError);
  dir.write("zen-sessions.jsonlz4", "damaged");
  // Only this backup copy is readable, so it is the one parsed.
  dir.write("zen-sessions-backup/zen-sessions-2026.jsonlz4", mozLz4(kSession));
  // CRLF line ends and spaces around the arguments must still let the flag be read as false.
  dir.write("prefs.js", "user_pref(\"other\", 1);\r\nuser_pref( \"zen.workspaces.separate-essentials\" , false );\n");
  // Identity 1 has only an l10n id and is expected back as Work; identity 3 is not public and is
  // left out.
  dir.write("containers.json", R"({"identities":[{"userContextId":1,"l10nId":"user-context-work"},
    {"userContextId":2,"name":"Mine"},{"userContextId":3,"public":false,"name":"Internal"}]})");
  ZenSidebar z = ZenSidebar::load(dir.path(), "p", Cancellation());
  EXPECT_EQ(z.spaces.size(), 2u);
  EXPECT_FALSE(z.separateEssentials);
  EXPECT_EQ(ZenSidebar::containerNames(dir.path()), (std::map<int64_t, std::string>{{1, "Work"}, {2, "Mine"}}));
  Cancellation cancelled;
  cancelled.cancel();
  // A cancelled load throws even though a readable file is present.
  EXPECT_THROW(ZenSidebar::load(dir.path(), "p", cancelled), ImportError);
}

// Discovery asks Zen's reader: a profile with a readable session lists its spaces and offers
// spaces, pinned tabs, tabs and (with essentials) favourites; one without stays as it is.
TEST(ZenSidebar, DiscoveryOffersTheSpacesOfAZenProfile) {
  testing::Scratch dir;
  dir.write("home/.zen/profiles.ini", "[Profile0]\nName=Main\nPath=main.default\nDefault=1\n"
                                      "[Profile1]\nName=Bare\nPath=bare\n");
  dir.write("home/.zen/main.default/zen-sessions.jsonlz4", mozLz4(kSession));
  dir.write("home/.zen/main.default/containers.json", R"({"identities":[{"userContextId":2,"name":"Mine"}]})");
  dir.write("home/.zen/bare/zen-sessions.jsonlz4", "damaged");
  // Discovery is pointed at the scratch home, where profiles.ini lists two profiles.
  BrowserDiscovery discovery(std::nullopt, "", nullptr, nullptr, dir.path("home"), dir.path("config"));
  auto profiles = discovery.firefoxProfiles(BrowserDefinition::zen());
  ASSERT_EQ(profiles.size(), 2u);
  const BrowserProfile& main = profiles[0];
  EXPECT_EQ(main.available, (std::vector<ImportKind>{ImportKind::spaces, ImportKind::pinnedTabs, ImportKind::tabs,
                                                     ImportKind::favorites}));
  ASSERT_TRUE(main.spaces);
  ASSERT_EQ(main.spaces->size(), 2u);
  EXPECT_EQ((*main.spaces)[0].name, "Work");
  EXPECT_EQ((*main.spaces)[0].container, 2);
  // The container's name comes from the profile's containers.json.
  EXPECT_EQ((*main.spaces)[0].containerName, "Mine");
  EXPECT_EQ((*main.spaces)[0].pinnedCount, 1);
  EXPECT_EQ((*main.spaces)[0].tabCount, 1);
  // The bare profile's only session file is damaged, so it offers nothing and has no spaces.
  EXPECT_TRUE(profiles[1].available.empty());
  EXPECT_FALSE(profiles[1].spaces);
}

}  // namespace
}  // namespace velto_import
