/*
 * Checks `dedupeKey` normalisation, then `build` on windows that exercise skipping,
 * de-duplication, pinned precedence, window ordering and profile naming. It also checks the JSON
 * prefix, and that the fixture source reads back what `DiaScript::toJSON` wrote and rejects
 * malformed files with one error description.
 */
#include "import/dia/dia_tabs_import.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using DiaScript::Profile;
using DiaScript::Tab;
using DiaScript::Window;

// Every tab gets the same id and title; only the URL and the pinned and focused flags vary.
Tab tab(std::optional<std::string> url, bool pinned = false, bool focused = false) {
  return Tab{"id", "title", std::move(url), pinned, focused};
}

TEST(DiaTabsImportTest, DedupeKeys) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com/#", "https://example.com/"},
      {"https://example.com/#top", "https://example.com/#top"},
      {"https://u:p@example.com:8443/a?b=1", "https://u:p@example.com:8443/a?b=1"},
      {"http://", std::nullopt},
      {"no scheme", std::nullopt},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(DiaTabsImport::dedupeKey(address), key) << address;
}

TEST(DiaTabsImportTest, ProfilesCollectWebTabsOncePerPage) {
  std::vector<Window> windows = {
      {"w2", "Second", 2, {Profile{"Work", 1, {tab("https://later.example/")}}, Profile{"", 3, {tab("about:blank")}}}},
      {"w0", "Empty", 0, {}},
      {"w1", "First", 1,
       {Profile{"Work", 1,
                {tab(" https://Example.com ", false, true), tab("https://example.com/"), tab("https://pin.example/"),
                 tab("https://pin.example/", true), tab("https://pin.example", false), tab("https://pin.example", true),
                 tab(std::nullopt), tab("   "), tab("file:///etc"), tab("chrome://settings"), tab("http://")}},
        Profile{"Home", 0, {tab("https://example.com/")}}, Profile{"", 3, {tab("https://three.example/")}}}},
  };
  DiaTabsResult r = DiaTabsImport::build(windows);
  EXPECT_EQ(r.windowCount, 3);
  EXPECT_EQ(r.skipped, 6);
  EXPECT_EQ(r.duplicates, 4);
  EXPECT_TRUE(r.favicons.empty());
  // Profiles are first met as 1:Work, 0:Home, 3: (w1 runs before w2) and then sorted to Home,
  // Work, 3. The "3:" profile lives on through w1's three.example although w2's copy holds only
  // about:blank.
  ASSERT_EQ(r.profiles.size(), 3u);
  EXPECT_EQ(r.profiles[0].name, "Home");
  const DiaTabsProfile& work = r.profiles[1];
  EXPECT_EQ(work.id, "1:Work");
  ASSERT_EQ(work.pinned.size(), 1u);
  EXPECT_EQ(work.pinned[0].url, "https://pin.example/");
  ASSERT_EQ(work.tabs.size(), 2u);
  EXPECT_EQ(work.tabs[0].url, "https://Example.com");  // trimmed, its capitals kept
  EXPECT_TRUE(work.tabs[0].active);
  EXPECT_EQ(work.tabs[0].windowIndex, 1);  // the empty window with index 0 comes first
  EXPECT_EQ(work.tabs[1].url, "https://later.example/");
  EXPECT_EQ(work.tabs[1].windowIndex, 2);
  EXPECT_EQ(r.profiles[2].id, "3:");
  EXPECT_EQ(r.profiles[2].name, "Profile 3");

  std::string json = velto::JSONText(r.toJSON());
  // `rfind` with position 0 is a prefix test: the JSON must open with the Home profile and its
  // empty pinned list.
  EXPECT_EQ(json.rfind(R"({"profiles":[{"id":"0:Home","name":"Home","index":0,"pinned":[],"tabs":[)", 0), 0u) << json;
}

TEST(DiaTabsImportTest, TheFixtureSourceReadsTheScriptingForm) {
  testing::Scratch s;
  std::vector<Window> windows = {{"w", "Window", 1, {Profile{"P", 2, {Tab{"t", "T", std::nullopt, true, false}}}}}};
  std::string path = s.write("windows.json", velto::JSONText(DiaScript::toJSON(windows)));
  // The round trip through a written file must give back equal windows, including a tab whose URL
  // is absent.
  EXPECT_EQ(DiaFixtureWindows(path).windows(), windows);
  for (const char* bad : {"{}", R"([{"id":"w"}])", "[", ""}) {
    s.write("bad.json", bad);
    try {
      DiaFixtureWindows(s.path("bad.json")).windows();
      // Reached only when reading the bad file did not throw.
      ADD_FAILURE() << bad;
    } catch (const ImportError& e) {
      EXPECT_EQ(e.description(), "Dia couldn't list its tabs");
    }
  }
}

}  // namespace
}  // namespace velto_import
