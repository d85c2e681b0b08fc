/*
 * Tests VeltoSavedDocument's version bounds, VeltoSavedSession's shape checks and accessors, the
 * version-dependent reading of pins and splits, and that atLaunch keeps its first answer.
 * sessionOf writes each JSON text to session.json in a fresh folder and goes through readFrom, so
 * every case runs the file read as well as the checks.
 */
#include "host/saved_session.h"
#include "host/saved_session_testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"

namespace {

using velto::Value;

// The folder name joins the random seed and the test name so that tests do not share a folder. It
// is removed before returning, since the session holds its own copies of the values.
std::shared_ptr<const VeltoSavedSession> sessionOf(const std::string& json) {
  auto folder = std::filesystem::temp_directory_path() /
                ("saved-session-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(folder);
  // The temporary stream closes the file before readFrom opens it.
  std::ofstream(folder / "session.json") << json;
  auto session = VeltoSavedSession::readFrom(folder.string());
  std::filesystem::remove_all(folder);
  return session;
}

// {} passes only when oldest is 0. 6.0 is integral and passes, while true and "5" are not numbers.
TEST(SavedDocument, VersionBounds) {
  struct Case {
    const char* json;
    int64_t oldest, newest;
    bool accepted;
  } cases[] = {
      {R"({})", 0, 11, true},           {R"({})", 5, 5, false},
      {R"({"version":11})", 0, 11, true}, {R"({"version":12})", 0, 11, false},
      {R"({"version":-1})", 0, 11, false}, {R"({"version":5.5})", 0, 11, false},
      {R"({"version":6.0})", 0, 11, true}, {R"({"version":true})", 0, 11, false},
      {R"({"version":"5"})", 0, 11, false}, {R"({"version":4})", 5, 5, false},
      {R"([1,2])", 0, 11, false},       {R"({"version":1e400})", 0, 11, false},
      {R"({"version":)", 0, 11, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VeltoSavedDocument::parse(std::string(c.json), c.oldest, c.newest).has_value(), c.accepted) << c.json;
  // Parsing none, reading from an empty folder name and reading a missing file all give none.
  EXPECT_FALSE(VeltoSavedDocument::parse(std::nullopt, 0, 11));
  EXPECT_FALSE(VeltoSavedDocument::read("session.json", "", 0, 11));
  EXPECT_FALSE(VeltoSavedDocument::read("nothing-here.json", "/nonexistent-folder", 0, 11));
}

// Null passes only for keys that allow it: a null profileId is refused, while null frame, display
// and tabLayout pass; incognito true counts as a number.
TEST(SavedSession, DocumentChecks) {
  struct Case {
    const char* json;
    bool accepted;
  } cases[] = {
      {R"({"windows":[{"id":"a"},{"id":"b","frame":null,"display":null,"tabLayout":null}]})", true},
      {R"({"windows":[{"id":1}]})", false},
      {R"({"windows":["a"]})", false},
      {R"({"windows":{"id":"a"}})", false},
      {R"({"windows":[{"id":"a","profileId":null}]})", false},
      {R"({"windows":[{"id":"a","incognito":true,"sidebarOpen":null,"autoHideTabs":false}]})", true},
      {R"({"windows":[{"id":"a","activeTabIds":[]}]})", false},
      {R"({"windows":[{"id":"a","kind":7}]})", false},
      {R"({"tabs":null})", false},
      {R"({"tabs":[{"id":"t"},3]})", true},
      {R"({"settings":null,"launchBackdrop":null,"launchTab":null,"focusedWindowId":null})", true},
      {R"({"settings":[]})", false},
      {R"({"linkProfile":5})", false},
      {R"({"version":12})", false},
      {R"(not json)", false},
      {R"("text")", false},
  };
  // Comparing with nullptr turns each session into the accepted flag.
  for (const auto& c : cases) EXPECT_EQ(sessionOf(c.json) != nullptr, c.accepted) << c.json;
}

TEST(SavedSession, Properties) {
  // The document repeats the window id w1, and tabs and groups each hold a number, to show the
  // first match and the dropped non-objects.
  auto s = sessionOf(R"({"version":7,"focusedWindowId":"w1","linkProfile":"work","profiles":null,
    "launchTab":{"id":"t1","url":"https://a.example/","profile":""},"launchBackdrop":{"dark":true},
    "windows":[{"id":"w1","kind":"first"},{"id":"w1","kind":"second"}],
    "tabs":[{"id":"t1"},3],"groups":[1,{"windowId":"w1"}],"splits":[]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fileVersion(), 7);
  EXPECT_EQ(s->focusedWindowId(), "w1");
  EXPECT_EQ(s->linkProfile(), "work");
  EXPECT_EQ(s->launchTabId(), "t1");
  EXPECT_EQ(s->launchTabURL(), "https://a.example/");
  EXPECT_EQ(s->launchTabProfile(), "");
  ASSERT_TRUE(s->launchBackdrop());
  EXPECT_EQ(*s->launchBackdrop()->find("dark"), Value(true));
  ASSERT_TRUE(s->profiles());
  EXPECT_TRUE(s->profiles()->isNull());
  // With no settings key, settings is an empty object rather than none.
  EXPECT_TRUE(s->settings().empty());
  EXPECT_EQ(s->tabs().size(), 1u);
  EXPECT_EQ(s->groups().size(), 1u);
  ASSERT_TRUE(s->windowWithId("w1"));
  // windowWithId gives the first of the two w1 windows.
  EXPECT_EQ(*s->windowWithId("w1")->find("kind"), Value("first"));
  EXPECT_FALSE(s->windowWithId("w2"));

  // A launchTab without a profile sets none of the three values; this document also has no version
  // and no profiles.
  auto partial = sessionOf(R"({"launchTab":{"id":"t","url":"u"}})");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->launchTabId() || partial->launchTabURL() || partial->launchTabProfile());
  EXPECT_FALSE(partial->profiles());
  EXPECT_EQ(partial->fileVersion(), 0);
}

TEST(SavedSession, PinsAndSplitsFollowTheVersion) {
  Value::Object tab{{"pinned", true}, {"pin", "sidebar"}};
  // The tab has both keys, so the version alone picks which one is read.
  EXPECT_EQ(VeltoSavedSession(Value::Object{{"version", 5}}).pinOfTab(tab), Value(true));
  EXPECT_EQ(VeltoSavedSession(Value::Object{{"version", 6}}).pinOfTab(tab), Value("sidebar"));
  // An empty document has version 0, so "pinned" is looked up, and its absence gives null.
  EXPECT_TRUE(VeltoSavedSession(Value::Object{}).pinOfTab(Value::Object{}).isNull());

  auto split = velto::parseJSON(R"({"tabIds":["x","y",2],
      "slots":[{"tabId":"a","stack":["b",1,"c"]},{"stack":["d"]},"junk",{"tabId":3}]})")->asObject();
  // Version 7 ignores tabIds and skips the numeric stack entry, the "junk" slot and the numeric
  // tabId.
  EXPECT_EQ(VeltoSavedSession(Value::Object{{"version", 7}}).tabIdsOfSplit(split),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  // Version 6 reads only tabIds, skipping the 2.
  EXPECT_EQ(VeltoSavedSession(Value::Object{{"version", 6}}).tabIdsOfSplit(split),
            (std::vector<std::string>{"x", "y"}));
  // A "slots" value that is not an array gives no ids.
  EXPECT_TRUE(VeltoSavedSession(Value::Object{{"version", 8}}).tabIdsOfSplit(Value::Object{{"slots", 4}}).empty());
}

TEST(SavedSession, AtLaunchKeepsTheFirstAnswer) {
  velto_host::testing::forgetSessionAtLaunch();  // other tests of this program launched before
  auto base = std::filesystem::temp_directory_path() / "saved-session-at-launch";
  std::filesystem::create_directories(base / "a");
  std::filesystem::create_directories(base / "b");
  std::ofstream(base / "a" / "session.json") << R"({"focusedWindowId":"from-a"})";
  std::ofstream(base / "b" / "session.json") << R"({"focusedWindowId":"from-b"})";
  auto first = VeltoSavedSession::atLaunch((base / "a").string());
  // This call names folder b yet gets the very session read from a; EXPECT_EQ on the shared
  // pointers compares identity.
  auto second = VeltoSavedSession::atLaunch((base / "b").string());
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->focusedWindowId(), "from-a");
  std::filesystem::remove_all(base);
}

}  // namespace
