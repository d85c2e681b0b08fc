/*
 * Table tests for the updater's small rules: how the bundle's channel and the saved channel
 * combine, how nightly versions are shown, how an update cycle keeps its stamp, what a channel
 * switch reports, how framework errors map to a failure stage and reason, and that a skip answer
 * restores the skipped-version defaults. Tests that touch defaults or the main bundle use
 * ScratchHome, so each works in its own scratch folder.
 */
#include <gtest/gtest.h>

#include "platform/foundation/dispatch.h"
#include "platform/updates/updater.h"
#include "shell/updater/switch_check.h"
#include "shell/updater/update_channel.h"
#include "shell/updater/update_failure.h"
#include "shell/updater/updater_test_support.h"

namespace {

using updater::SwitchCheck;
using updater::UpdateChannel;
using updater::UpdateFailure;
namespace channels = updater::channels;

class UpdateChannelTest : public updater::testing::ScratchHome {};

TEST_F(UpdateChannelTest, TheSavedChannelWinsOnlyWhenItIsExactlyOneOfTheTwo) {
  struct Case {
    const char* build;  // the property list's VCUpdateChannel ("" for none)
    const char* saved;  // the user default ("" for none)
    UpdateChannel buildChannel, current;
    std::set<std::string> allowed;
  };
  // Reading the rows: the build channel is nightly only for the exact lowercase "nightly". A saved
  // "Nightly" is not a channel, so the build channel stays. A saved "stable" overrides a nightly
  // build. allowed holds "nightly" exactly when the current channel is nightly.
  const Case cases[] = {
      {"", "", UpdateChannel::stable, UpdateChannel::stable, {}},
      {"nightly", "", UpdateChannel::nightly, UpdateChannel::nightly, {"nightly"}},
      {"NIGHTLY", "", UpdateChannel::stable, UpdateChannel::stable, {}},
      {"beta", "", UpdateChannel::stable, UpdateChannel::stable, {}},
      {"nightly", "Nightly", UpdateChannel::nightly, UpdateChannel::nightly, {"nightly"}},
      {"", "nightly", UpdateChannel::stable, UpdateChannel::nightly, {"nightly"}},
      {"nightly", "stable", UpdateChannel::nightly, UpdateChannel::stable, {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> info;
    // An empty string means the key is left out, so that bundle has no VCUpdateChannel at all.
    if (*c.build) info["VCUpdateChannel"] = c.build;
    useMainBundle(info);
    auto& defaults = foundation::UserDefaults::standard();
    // The saved default is set or removed on every round, so one case's value cannot leak into the
    // next.
    if (*c.saved) defaults.setObject(velto::Value(c.saved), "VCUpdateChannel");
    else defaults.removeObjectForKey("VCUpdateChannel");
    EXPECT_EQ(channels::build(), c.buildChannel) << c.build << "/" << c.saved;
    EXPECT_EQ(channels::current(), c.current) << c.build << "/" << c.saved;
    EXPECT_EQ(channels::allowed(), c.allowed) << c.build << "/" << c.saved;
  }
}

TEST(UpdateChannelRules, NightlyVersionsAreShownWithTheirNumber) {
  // Only a version with a digits-only number after "-nightly." is rewritten. "2.3.0-nightly.41"
  // becomes "2.3.0 Nightly 41" and leading zeros are kept. A trailing suffix or a missing number
  // leaves the string as it is, and an empty prefix still yields a leading space.
  const std::pair<const char*, const char*> cases[] = {
      {"2.3.0-nightly.41", "2.3.0 Nightly 41"}, {"2.3.0", "2.3.0"},
      {"1.0-nightly.7-hotfix", "1.0-nightly.7-hotfix"}, {"1.0-nightly.07", "1.0 Nightly 07"},
      {"-nightly.3", " Nightly 3"}, {"1.0-nightly.", "1.0-nightly."}};
  for (auto [version, shown] : cases) EXPECT_EQ(channels::displayVersion(version), shown) << version;
  // Channel names match case-sensitively.
  EXPECT_EQ(updater::channelNamed("Nightly"), std::nullopt);
  EXPECT_EQ(updater::channelNamed("nightly"), UpdateChannel::nightly);
}

TEST(UpdateChannelRules, ACycleKeepsItsFirstStampUntilItEnds) {
  updater::UpdateCycleStamp<std::string> cycle;
  std::string epoch = "1";
  auto make = [&] { return epoch; };
  // The maker runs only for a cycle's first stamp. Moving the epoch to "2" changes nothing until
  // end() closes the cycle.
  EXPECT_EQ(cycle.stamp(make), "1");
  epoch = "2";
  EXPECT_EQ(cycle.stamp(make), "1");
  cycle.end();
  EXPECT_EQ(cycle.stamp(make), "2");
}

TEST(SwitchCheckTest, ReportsFollowTheCheckAfterASwitch) {
  using K = SwitchCheck::Event::Kind;
  struct Case {
    const char* name;
    std::vector<SwitchCheck::Event> events;
    std::optional<std::string> report;  // phase/channel/version joined, or none
    bool userAsked;
  };
  // The rows show several rules. A found update before checkStarted is ignored. noUpdate flagged
  // true reports newerThanLatest and survives cycleFinished. A verdictless cycle reports nothing
  // unless flagged failed. A user check counts only while waiting. A new began starts over on its
  // channel.
  auto began = SwitchCheck::Event{K::began, "nightly", false};
  const Case cases[] = {
      {"began", {began}, "waiting/nightly", false},
      {"found while waiting is ignored", {began, {K::foundUpdate, "2.0", false}}, "waiting/nightly", false},
      {"newer than latest stays after the cycle",
       {began, {K::checkStarted, {}, false}, {K::noUpdate, {}, true}, {K::cycleFinished, {}, false}},
       "newerThanLatest/nightly", false},
      {"found", {began, {K::checkStarted, {}, false}, {K::foundUpdate, "2.0 Nightly 3", false}},
       "found/nightly/2.0 Nightly 3", false},
      {"a cycle without a verdict", {began, {K::checkStarted, {}, false}, {K::cycleFinished, {}, false}}, std::nullopt,
       false},
      {"a failed cycle", {began, {K::checkStarted, {}, false}, {K::cycleFinished, {}, true}}, "failed/nightly", false},
      {"asked while waiting", {began, {K::userChecked, {}, false}}, "waiting/nightly", true},
      {"asked after it found", {began, {K::checkStarted, {}, false}, {K::foundUpdate, "2", false}, {K::userChecked, {}, false}},
       std::nullopt, false},
      {"a second switch starts over",
       {began, {K::checkStarted, {}, false}, {K::began, "stable", false}}, "waiting/stable", false},
  };
  for (const auto& c : cases) {
    SwitchCheck check;
    for (const auto& e : c.events) check.handle(e);
    std::optional<std::string> got;
    // The report is flattened to phase/channel, plus /version when present, so each row compares
    // one optional string.
    if (auto r = check.report()) {
      got = (*r)["phase"].asString() + "/" + (*r)["channel"].asString();
      if (r->contains("version")) *got += "/" + (*r)["version"].asString();
    }
    EXPECT_EQ(got, c.report) << c.name;
    EXPECT_EQ(check.userAsked, c.userAsked) << c.name;
  }
}

TEST(UpdateFailureTest, MapsTheFrameworksErrorsToAStageAndAReason) {
  struct Case {
    std::string domain;
    int code;
    bool downloading;
    std::optional<UpdateFailure> failure;
  };
  using S = UpdateFailure::Stage;
  const std::string ours = updates::kErrorDomain;
  // From the rows: 4007 is a download failure only while downloading, and an unlisted code such as
  // 1001 maps to nothing. URL errors count only during a download, and any other domain during a
  // download becomes "other".
  const Case cases[] = {
      {ours, 4007, true, UpdateFailure{S::download, "other"}}, {ours, 4007, false, std::nullopt},
      {ours, 2001, false, UpdateFailure{S::download, "network"}}, {ours, 2000, false, UpdateFailure{S::download, "disk"}},
      {ours, 3001, true, UpdateFailure{S::install, "signature"}}, {ours, 4012, false, UpdateFailure{S::install, "disk"}},
      {ours, 1001, false, std::nullopt},
      {"NSURLErrorDomain", -1009, false, std::nullopt}, {"NSURLErrorDomain", -1009, true, UpdateFailure{S::download, "network"}},
      {"Other", 1, true, UpdateFailure{S::download, "other"}},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateFailure::of(c.domain, c.code, c.downloading), c.failure) << c.domain << c.code;
  velto::Value::Object expected;
  expected.set("type", velto::Value("updateFailed"));
  expected.set("stage", velto::Value("install"));
  expected.set("reason", velto::Value("signature"));
  // event() must produce exactly these three keys, with the stage written as its lowercase name.
  EXPECT_EQ(velto::Value(UpdateFailure{S::install, "signature"}.event()), velto::Value(expected));
}

class SkippedDefaultsTest : public updater::testing::ScratchHome {};

TEST_F(SkippedDefaultsTest, ASkipAnswerLeavesTheSkippedVersionsAsTheyWere) {
  // Makes this thread the main one, so work queued by unchanged runs when the main loop is spun
  // below.
  dispatch::adoptMainThread();
  auto& d = foundation::UserDefaults::standard();
  d.removeObjectForKey(updates::kSkippedVersionKey);
  d.setObject(velto::Value("5"), updates::kSkippedMajorVersionKey);
  // The block writes new skip values, as a skip answer would.
  updater::SkippedUpdateDefaults::unchanged([&] {
    d.setObject(velto::Value("200"), updates::kSkippedVersionKey);
    d.setObject(velto::Value("6"), updates::kSkippedMajorVersionKey);
  });
  EXPECT_EQ(d.stringForKey(updates::kSkippedVersionKey), "200");  // the framework's own record, until the restore
  // Spinning the loop until idle lets the queued restore run: the version key is absent again and
  // the major version is back to "5".
  loop().runUntilIdle();
  EXPECT_TRUE(d.objectForKey(updates::kSkippedVersionKey).isNull());
  EXPECT_EQ(d.stringForKey(updates::kSkippedMajorVersionKey), "5");
}

}  // namespace
