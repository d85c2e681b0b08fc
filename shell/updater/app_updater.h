// The one object of the process that drives the update framework: whether this build can update,
// the feed, starting the framework with the channel-aware user driver, the framework's delegate
// callbacks, update steps and failures reported to the UI on "onAppEvent", the prewarm of a
// staged update, the About panel; and the channel-switch half: saving a channel, surveying and
// watching the staging folder, the check after a switch, and holding a quit (8 s at most) until
// an update staged for the other channel is dropped. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/updates/updater.h"
#include "shell/updater/channel_switch.h"
#include "shell/updater/staged_survey.h"
#include "shell/updater/switch_check.h"
#include "shell/updater/update_channel.h"

namespace services {
class FolderWatch;
}

namespace updater {

class ChannelUserDriver;

class AppUpdater : public updates::UpdaterDelegate, public updates::StandardUserDriverDelegate {
 public:
  static AppUpdater& shared();

  void start();
  void checkForUpdates();
  velto::Value::Object state();
  void setAutomaticChecks(bool on);
  void setAutomaticDownloads(bool on);
  bool isConfigured();
  UpdateChannel channel() const { return channels::current(); }
  void setChannel(UpdateChannel channel);
  bool holdsQuitForStagedUpdate() const { return started_; }
  void dropOffChannelStagedUpdateBeforeQuit(std::function<void()> then);
  void refreshChannelSwitch();
  void apply(const ChannelSwitch::Effects& effects);
  void checkSwitchedChannel();
  // Menu actions (the sender is ignored).
  void showAbout();
  // The feed override: the instance value, the user default, a background instance's default.
  std::optional<std::string> feedOverride();

  // Update framework callbacks.
  // The feed the framework uses is the trimmed one the configuration check accepted.
  std::optional<std::string> feedURLString() override;
  std::set<std::string> allowedChannels() override { return channels::allowed(); }
  std::vector<std::pair<std::string, std::string>> feedParameters(bool sendingSystemProfile) override;
  void didFindValidUpdate(const updates::AppcastItem& item) override;
  void didNotFindUpdate(const updates::Error& error) override;
  void didFinishUpdateCycle(bool userInitiated, const std::optional<updates::Error>& error) override;
  void willDownloadUpdate(const updates::AppcastItem& item) override;
  void didDownloadUpdate(const updates::AppcastItem& item) override;
  void userDidCancelDownload() override;
  void willInstallUpdate(const updates::AppcastItem& item) override;
  void didAbort(const updates::Error& error) override;
  bool willInstallUpdateOnQuit(const updates::AppcastItem& item, std::function<void()> immediateInstall) override;
  // Standard user driver delegate.
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  bool shouldHandleShowingScheduledUpdate(const updates::AppcastItem& item, bool immediateFocus) override;
  void willHandleShowingUpdate(bool handles, const updates::AppcastItem& item, const updates::UpdateState& state) override;
  void willFinishUpdateSession() override { deferredUpdate_ = false; }
  void showVersionHistory(const updates::AppcastItem& item) override;

  const SwitchCheck& switchCheck() const { return switchCheck_; }
  const ChannelSwitch& channelSwitch() const { return channelSwitch_; }
  bool started() const { return started_; }
  updates::Updater& updater();
  ChannelUserDriver& userDriver();

  // Tests: a fresh driver.
  static void resetForTesting();

 private:
  AppUpdater();
  void send(velto::Value::Object payload);
  void surveyed(const StagedSurvey::Survey& survey, bool offChannel);
  void windowExitedFullScreen();

  std::shared_ptr<ChannelUserDriver> userDriver_;
  std::unique_ptr<updates::Updater> updater_;
  bool deferredUpdate_ = false;
  ChannelSwitch channelSwitch_;
  SwitchCheck switchCheck_;
  std::shared_ptr<services::FolderWatch> installationWatch_;
  std::map<int64_t, std::function<void()>> quitWaits_;
  int64_t lastQuitWait_ = 0;
  bool surveying_ = false, surveyAgain_ = false;
  bool firstCheckPending_ = false;
  bool started_ = false;
  bool downloading_ = false;
  UpdateCycleStamp<std::string> updateCycle_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace updater
