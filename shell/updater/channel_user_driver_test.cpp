/*
 * Drives the channel user driver with a recording standard driver inside a scratch home. The
 * channel predicate takes an item without a channel as on every channel and otherwise compares it
 * with onChannel, which tests change mid-flow to act as a switch. Cancelled builds and answers are
 * kept in vectors, and each test checks what reached the standard driver, what the framework was
 * answered and what stayed in the user defaults.
 */
#include "shell/updater/channel_user_driver.h"

#include <gtest/gtest.h>

#include "platform/foundation/dispatch.h"
#include "platform/updates/recording_user_driver_testing.h"
#include "platform/updates/updater.h"
#include "shell/updater/update_prewarm.h"
#include "shell/updater/updater_test_support.h"

namespace {

using updater::ChannelUserDriver;
using Kind = ChannelUserDriver::ShowingKind;

// The standard driver's side.
using Standard = updates::testing::RecordingUserDriver;

class ChannelUserDriverTest : public updater::testing::ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    dispatch::adoptMainThread();
    useMainBundle({});
    auto owned = std::make_unique<Standard>();
    standard = owned.get();
    // The standard driver is owned by the driver; the raw pointer lets tests read its calls and
    // answer its replies.
    driver = std::make_shared<ChannelUserDriver>(
        std::move(owned), [this](const updates::AppcastItem& item) { return !item.channel || *item.channel == onChannel; },
        [this](const updates::AppcastItem& item) { cancelled.push_back(item.versionString); });
  }
  updates::AppcastItem item(const std::string& version, std::optional<std::string> channel) {
    updates::AppcastItem i;
    i.versionString = version;
    i.displayVersionString = version;
    i.channel = std::move(channel);
    return i;
  }
  updates::Reply recording() {
    return [this](int c) { answers.push_back(c); };
  }

  Standard* standard = nullptr;
  std::shared_ptr<ChannelUserDriver> driver;
  std::string onChannel = "nightly";
  std::vector<std::string> cancelled;
  std::vector<int> answers;
};

TEST_F(ChannelUserDriverTest, AnOffChannelUpdateIsSkippedWithoutBeingRecordedAsSkipped) {
  // Stage 0 is not staged and stage 2 is; only the staged run reports its build as cancelled.
  for (int stage : {0, 2}) {
    answers.clear();
    cancelled.clear();
    standard->calls.clear();
    // No item has channel "none", so item 300 on nightly is off the channel.
    onChannel = "none";
    auto& d = foundation::UserDefaults::standard();
    // An earlier skipped version, which must still be there after the skip below.
    d.setObject(velto::Value("90"), updates::kSkippedVersionKey);
    driver->showUpdateFound(item("300", "nightly"), {stage, false}, [&](int c) {
      answers.push_back(c);
      d.setObject(velto::Value("300"), updates::kSkippedVersionKey);  // what the framework does with a skip
    });
    // Runs queued work on the loop before the checks.
    loop().runUntilIdle();
    EXPECT_EQ(answers, std::vector<int>{updates::kChoiceSkip}) << stage;
    EXPECT_TRUE(standard->calls.empty()) << stage << ": nothing forwarded";
    EXPECT_EQ(cancelled, stage == 2 ? std::vector<std::string>{"300"} : std::vector<std::string>{}) << stage;
    EXPECT_EQ(d.stringForKey(updates::kSkippedVersionKey), "90") << stage;
  }
}

TEST_F(ChannelUserDriverTest, ASwitchWhileAskingAnswersSkipOnceAndThePanelsLaterAnswerIsDropped) {
  driver->showUpdateFound(item("300", "nightly"), {0, false}, recording());
  ASSERT_EQ(driver->showing().kind, Kind::asking);
  onChannel = "stable";
  driver->leaveOffChannelUpdate();
  EXPECT_EQ(answers, std::vector<int>{updates::kChoiceSkip});
  // The panel's later install reaches a choice already answered and adds nothing.
  standard->reply(updates::kChoiceInstall);
  EXPECT_EQ(answers, std::vector<int>{updates::kChoiceSkip});
  EXPECT_EQ(driver->showing().kind, Kind::shown);
}

TEST_F(ChannelUserDriverTest, InstallIsCheckedAgainstTheChannelBeforeItIsAnswered) {
  // On the channel and not staged: install goes out at once.
  driver->showUpdateFound(item("200", std::nullopt), {0, false}, recording());
  standard->reply(updates::kChoiceInstall);
  EXPECT_EQ(answers, std::vector<int>{updates::kChoiceInstall});
  // Off the channel by the time install is chosen: dropped instead.
  answers.clear();
  // Staged and on the channel when found; the channel changes before install is chosen.
  driver->showUpdateFound(item("300", "nightly"), {2, false}, recording());
  onChannel = "stable";
  // Install now finds the item off the channel and, being staged, goes through drop with its build
  // reported instead of the prewarm.
  standard->reply(updates::kChoiceInstall);
  EXPECT_EQ(answers, std::vector<int>{updates::kChoiceSkip});
  EXPECT_EQ(cancelled, std::vector<std::string>{"300"});
  // A dismiss passes through unchanged.
  answers.clear();
  driver->showUpdateFound(item("200", std::nullopt), {0, false}, recording());
  standard->reply(updates::kChoiceDismiss);
  EXPECT_EQ(answers, std::vector<int>{updates::kChoiceDismiss});
}

TEST_F(ChannelUserDriverTest, TheQuietCheckShowsNothingUntilAnUpdateIsFound) {
  driver->quietCheck = true;
  int acks = 0;
  // With quietCheck set none of these three reach the standard driver, yet both acknowledgements
  // are still called.
  driver->showUserInitiatedUpdateCheck([] {});
  driver->showUpdateNotFound({}, [&] { acks++; });
  driver->showUpdaterError({}, [&] { acks++; });
  EXPECT_EQ(acks, 2);
  EXPECT_TRUE(standard->calls.empty());
  // Finding an update clears quietCheck and is forwarded.
  driver->showUpdateFound(item("200", std::nullopt), {0, false}, recording());
  EXPECT_FALSE(driver->quietCheck);
  EXPECT_EQ(standard->calls, std::vector<std::string>{"found 200"});
  // After a dismiss, a ready-to-install request is forwarded without an asking state.
  driver->dismissUpdateInstallation();
  driver->showReadyToInstallAndRelaunch(recording());
  EXPECT_EQ(driver->showing().kind, Kind::nothing);
}

TEST_F(ChannelUserDriverTest, ThePrewarmRefusesAStagedCopyThisProcessDidNotVerify) {
  // A copy with build 200 made in the scratch staging folder; the record must name that build with
  // the status this test expects, and beforeInstall must still call its continuation.
  updater::testing::makeApp(staging() / "u/Velto.app",
                            {{"CFBundleIdentifier", "com.velto.test"}, {"CFBundleVersion", "200"}});
  updater::UpdatePrewarm::warm("200");
  ASSERT_TRUE(loop().runUntil([] { return !updater::UpdatePrewarm::running(); }, std::chrono::seconds(10)));
  auto record = foundation::UserDefaults::standard().dictionaryForKey("VCUpdatePrewarm");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["build"], velto::Value("200"));
  EXPECT_EQ((*record)["status"], velto::Value(-3));
  bool installed = false;
  updater::UpdatePrewarm::beforeInstall("200", [&] { installed = true; });
  ASSERT_TRUE(loop().runUntil([&] { return installed; }, std::chrono::seconds(5)));
}

}  // namespace
