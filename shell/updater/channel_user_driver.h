// The user driver the updater hands to the update framework: it forwards to the framework's
// standard driver, drops updates that aren't on this installation's channel (answering skip
// without leaving the version recorded as skipped, and reporting a staged one's build to the
// channel switch), keeps the check after a channel switch quiet, and lets the prewarm run a
// staged on-channel update before it is installed.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/updates/updater.h"

namespace updater {

// One update choice of the framework, answered at most once.
struct PendingChoice {
  std::function<void(int)> reply;
  void answer(int choice) {
    auto r = std::move(reply);
    reply = nullptr;
    if (r) r(choice);
  }
};

class ChannelUserDriver : public updates::UserDriver, public std::enable_shared_from_this<ChannelUserDriver> {
 public:
  enum class ShowingKind { asking, downloading, shown, nothing };
  struct Showing {
    ShowingKind kind = ShowingKind::nothing;
    std::optional<updates::AppcastItem> item;
    std::shared_ptr<PendingChoice> choice;  // asking
    bool staged = false;                    // asking
    updates::Cancellation cancel;           // downloading
  };

  ChannelUserDriver(std::unique_ptr<updates::UserDriver> standard,
                    std::function<bool(const updates::AppcastItem&)> isOnChannel,
                    std::function<void(const updates::AppcastItem&)> cancelledInstaller);

  void showUserInitiatedUpdateCheck(updates::Cancellation cancel) override;
  void showUpdateFound(const updates::AppcastItem& item, const updates::UpdateState& state, updates::Reply reply) override;
  void showUpdateNotFound(const updates::Error& error, updates::Acknowledgement ack) override;
  void showUpdaterError(const updates::Error& error, updates::Acknowledgement ack) override;
  void showDownloadInitiated(updates::Cancellation cancel) override;
  void showDownloadExpectedContentLength(uint64_t n) override { standard_->showDownloadExpectedContentLength(n); }
  void showDownloadDidReceiveDataOfLength(uint64_t n) override { standard_->showDownloadDidReceiveDataOfLength(n); }
  void showDownloadDidStartExtractingUpdate() override;
  void showExtractionReceivedProgress(double p) override { standard_->showExtractionReceivedProgress(p); }
  void showReadyToInstallAndRelaunch(updates::Reply reply) override;
  void showInstallingUpdate() override { standard_->showInstallingUpdate(); }
  void showUpdateInFocus() override { standard_->showUpdateInFocus(); }
  void dismissUpdateInstallation() override;

  // Right after a channel switch: an update of the other channel being asked about or
  // downloaded is dropped.
  void leaveOffChannelUpdate();

  bool quietCheck = false;
  const Showing& showing() const { return showing_; }

 private:
  updates::Reply awaiting(updates::Reply reply, bool staged);
  void drop(const updates::AppcastItem& item, bool staged, const std::function<void(int)>& answering);

  std::unique_ptr<updates::UserDriver> standard_;
  std::function<bool(const updates::AppcastItem&)> isOnChannel_;
  std::function<void(const updates::AppcastItem&)> cancelledInstaller_;
  Showing showing_;
};

}  // namespace updater
