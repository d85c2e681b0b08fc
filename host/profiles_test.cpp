/*
 * Tests for how the host names, loads and releases browser profiles. The first test covers the
 * pure mappings between profile names, folder names, private base names and app dispositions. The
 * rest use the BridgeTest fixture, which supplies load, idle, engine_, folder_, dataDirectory_,
 * uiEvents_ and listenToAll. Through it they check that refused names create nothing, that loads
 * are shared and waiters run in order, that private names resolve to the same off-the-record
 * session of their base, and what happens when a profile is released or destroyed.
 */
#include "host/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "host/bridge_test_support.h"
#include "host/velto_host_facade.h"

namespace velto_host {
namespace {

namespace fs = std::filesystem;
using testing::BridgeTest;

TEST(ProfileNames, DirectoryNamesAndBaseNames) {
  // The empty name maps to "Default" and every other name gets a "Profile " prefix. The reverse
  // mapping gives "" both for "Default" and for folder names it doesn't recognise, such as "Guest
  // Profile".
  EXPECT_EQ(ProfileDirectoryName(""), "Default");
  EXPECT_EQ(ProfileDirectoryName("Work"), "Profile Work");
  EXPECT_EQ(ProfileNameOfDirectoryName("Profile Work"), "Work");
  EXPECT_EQ(ProfileNameOfDirectoryName("Default"), "");
  EXPECT_EQ(ProfileNameOfDirectoryName("Guest Profile"), "");

  struct Case {
    const char* name;
    const char* base;
  } cases[] = {
      {"incognito@Work", "Work"}, {"incognito-2@Work@Home", "Work@Home"}, {"incognito", ""},
      {"incognito-7", ""},        {"Work@Home", "Work@Home"},              {"", ""},
  };
  // The base is whatever follows the first "@" of a private name, so "incognito-2@Work@Home" gives
  // "Work@Home". A non-private name such as "Work@Home" keeps itself whole, and a bare private
  // name has the base "".
  for (const auto& c : cases) EXPECT_EQ(OriginalProfileName(c.name), c.base) << c.name;

  EXPECT_EQ(AppDisposition("singleton_tab"), "foreground");
  EXPECT_EQ(AppDisposition("off_the_record"), "incognito");
  EXPECT_EQ(AppDisposition("split_view"), "split");
  // An unknown disposition falls back to "foreground", the same answer "singleton_tab" gets.
  EXPECT_EQ(AppDisposition("new_thing"), "foreground");
}

class ProfilesTest : public BridgeTest {};

TEST_F(ProfilesTest, RefusedNamesAnswerNullAndMakeNoFolder) {
  // The NUL name is built with an explicit length of 3, so the embedded NUL survives into the
  // std::string.
  const std::string names[] = {"Default", "Profile Work", "../outside", "a/b", "..", ".", std::string("x\0y", 3)};
  velto::log::Capture log;
  for (const auto& name : names) {
    EXPECT_EQ(load(name), nullptr) << name;
    // A refused name must not leave a waiter queued behind it.
    EXPECT_TRUE(ProfileWaiters().empty());
  }
  // Nothing but the personal profile's folder, made when the engine started.
  std::vector<std::string> made;
  // Walks the whole test folder, proving that no refused name, including "../outside", created
  // anything.
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) made.push_back(entry.path().string());
  EXPECT_EQ(made, (std::vector<std::string>{dataDirectory_, dataDirectory_ + "/Default"}));
  EXPECT_FALSE(fs::exists(folder_ + "/outside"));
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // "Default" comes first in names, so its explanation is the first line logged.
  EXPECT_NE(lines[0].find("no profile named \"Default\": that's a Chromium folder name, not a profile"),
            std::string::npos);
}

TEST_F(ProfilesTest, OneLoadPerNameAndWaitersInOrder) {
  std::vector<int> order;
  engine::ProfileRef first, second;
  // Both requests come before idle(), so they share one pending load of "Work". Both blocks queue
  // under that name and only run, in request order, once idle() lets the load finish.
  WithProfile("Work", [&](engine::ProfileRef p) { order.push_back(1), first = p; });
  WithProfile("Work", [&](engine::ProfileRef p) { order.push_back(2), second = p; });
  EXPECT_EQ(ProfileWaiters().at("Work").size(), 2u);
  EXPECT_TRUE(order.empty());
  idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->name(), "Profile Work");
  EXPECT_TRUE(ProfileWaiters().empty());
  EXPECT_EQ(LoadedProfile("Work"), first);

  // Loaded: the block runs at once.
  bool ranNow = false;
  // Once the profile is loaded, WithProfile calls the block synchronously instead of queuing it.
  WithProfile("Work", [&](engine::ProfileRef p) { ranNow = p == first; });
  EXPECT_TRUE(ranNow);
}

TEST_F(ProfilesTest, ProfilesLoadedOnceForRegularProfilesOnly) {
  listenToAll({"profiles"});
  auto work = load("Work");
  ASSERT_TRUE(work);
  RememberProfile("Work", work);
  // The private profile built on Work raises no second "profiles.loaded" event, so the only event
  // names "Work".
  load("incognito@Work");
  ASSERT_EQ(uiEvents_.size(), 1u);
  EXPECT_EQ(uiEvents_[0].first, "profiles.loaded");
  EXPECT_EQ(uiEvents_[0].second, json(R"({"profile":"Work"})"));
}

TEST_F(ProfilesTest, PrivateNamesResolveToTheirBaseSession) {
  auto work = load("Work");
  // Both private names share the base Work and resolve to one off-the-record object; the number
  // after "incognito-" does not pick a different session.
  auto a = load("incognito-1@Work");
  auto b = load("incognito-2@Work");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->offTheRecord());
  EXPECT_EQ(a, b);
  EXPECT_TRUE(IsOffTheRecordOf(a, "incognito-1@Work"));
  EXPECT_FALSE(IsOffTheRecordOf(a, "incognito@Default"));
  EXPECT_EQ(OriginalProfileNameOf(a), "Work");
  // One object stored under two names is listed once.
  auto profiles = LoadedProfiles();
  // LoadedProfiles counts by object, not by name.
  EXPECT_EQ(std::count(profiles.begin(), profiles.end(), a), 1);
  EXPECT_EQ(LoadedDataProfileNames(), std::vector<std::string>{"Work"});

  // A loaded name whose profile is off the record is private whatever it is called.
  Profiles()["Holiday"] = a;
  EXPECT_TRUE(IsPrivateProfile("Holiday"));
  EXPECT_FALSE(IsPrivateProfile("Work"));
  // An "incognito" prefix alone makes a name private, even when nothing is loaded under it.
  EXPECT_TRUE(IsPrivateProfile("incognito-9"));
}

TEST_F(ProfilesTest, PrivateBaseThatCannotLoadLogsAndAnswersNull) {
  velto::log::Capture log;
  // This test never loads "" (folder "Default"), so the private base is missing and the load fails
  // with a log line.
  EXPECT_EQ(load("incognito@Default"), nullptr);
  bool found = false;
  for (const auto& line : log.lines()) {
    found |= line.find("no private profile for incognito@Default: profile \"Default\" isn't loaded") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST_F(ProfilesTest, ReleasedWhileBeingMadeAnswersNullAndReleasesTheSession) {
  load("Work");
  // got starts non-null, so the test can tell that the block really set it to null.
  engine::ProfileRef got = std::make_shared<engine::ZozuvIzirProfile>("x", "/x", false);
  bool ran = false;
  WithProfile("incognito@Work", [&](engine::ProfileRef p) { got = p, ran = true; });
  // Releasing before idle() runs the pending block at once, with null.
  VeltoHost::releaseProfile("incognito@Work");
  EXPECT_TRUE(ran);
  EXPECT_EQ(got, nullptr);
  idle();
  // The session made meanwhile was released, and the name never resolves again.
  EXPECT_EQ(LoadedProfile("incognito@Work"), nullptr);
  EXPECT_EQ(load("incognito@Work"), nullptr);
  // After idle(), no off-the-record session is left in the engine.
  for (const auto& profile : engine_->loadedProfiles()) EXPECT_FALSE(profile->offTheRecord());
}

TEST_F(ProfilesTest, DestroyedProfilesAreDroppedWhenMet) {
  auto work = load("Work");
  load("");
  // Released through the engine directly, so the host's map still holds a dead entry.
  // LoadedProfileNames drops it when it meets it.
  engine_->releaseProfile(work);
  EXPECT_EQ(LoadedProfileNames(), std::vector<std::string>{""});
  EXPECT_EQ(LoadedProfile("Work"), nullptr);
}

TEST_F(ProfilesTest, EmptyNameIsThePersonalProfile) {
  auto personal = load("");
  ASSERT_TRUE(personal);
  // The engine names the personal profile by its folder; ProfileName maps that back to "".
  EXPECT_EQ(personal->name(), "Default");
  EXPECT_EQ(ProfileName(personal), "");
}

}  // namespace
}  // namespace velto_host
