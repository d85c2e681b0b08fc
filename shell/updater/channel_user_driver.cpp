/*
 * Wraps the framework's standard user driver: most calls are forwarded, but an update found off
 * this installation's channel is answered skip and never shown, and each reply handed to the
 * standard driver is wrapped so the channel is checked again when install is chosen. showing_
 * follows what the panel shows (asking with a pending choice, downloading with a cancellation, or
 * just shown) so leaveOffChannelUpdate can answer or cancel it after a switch. While quietCheck is
 * set, the check panel, not-found and error reports are held back until an update is found.
 */
#include "shell/updater/channel_user_driver.h"

#include "base/log.h"
#include "shell/updater/update_failure.h"
#include "shell/updater/update_prewarm.h"

namespace updater {

namespace {
void log(const std::string& line) { velto::log::line("Velto: ", line); }
}  // namespace

ChannelUserDriver::ChannelUserDriver(std::unique_ptr<updates::UserDriver> standard,
                                     std::function<bool(const updates::AppcastItem&)> isOnChannel,
                                     std::function<void(const updates::AppcastItem&)> cancelledInstaller)
    : standard_(std::move(standard)),
      isOnChannel_(std::move(isOnChannel)),
      cancelledInstaller_(std::move(cancelledInstaller)) {}

void ChannelUserDriver::showUserInitiatedUpdateCheck(updates::Cancellation cancel) {
  if (quietCheck) return;
  standard_->showUserInitiatedUpdateCheck(std::move(cancel));
}

void ChannelUserDriver::showUpdateFound(const updates::AppcastItem& item, const updates::UpdateState& state,
                                        updates::Reply reply) {
  // Finding an update ends the quiet check, so this update and everything after it is shown
  // normally.
  quietCheck = false;
  // Stage 2 marks an update already staged; only a staged drop reports its build, and only a
  // staged on-channel update is prewarmed.
  bool staged = state.stage == 2;
  if (!isOnChannel_(item)) {
    drop(item, staged, reply);
    return;
  }
  // Set before awaiting, which moves to asking only when something is showing.
  showing_ = Showing{ShowingKind::shown, item, nullptr, false, nullptr};
  if (staged) UpdatePrewarm::warm(item.versionString);
  standard_->showUpdateFound(item, state, awaiting(std::move(reply), staged));
}

// Wraps the reply in a PendingChoice shared by the returned reply and showing_, so
// leaveOffChannelUpdate and the panel's own answer race for one answer; PendingChoice clears its
// reply on first use, so the later one is ignored.
updates::Reply ChannelUserDriver::awaiting(updates::Reply reply, bool staged) {
  auto choice = std::make_shared<PendingChoice>();
  choice->reply = std::move(reply);
  if (showing_.kind != ShowingKind::nothing) {
    showing_.kind = ShowingKind::asking;
    showing_.choice = choice;
    showing_.staged = staged;
    showing_.cancel = nullptr;
  }
  // The wrapper holds the driver weakly; once the driver is gone, any choice, install included,
  // passes straight through.
  std::weak_ptr<ChannelUserDriver> weak = weak_from_this();
  return [weak, choice, staged](int c) {
    auto self = weak.lock();
    // Only the choice still pending leaves the asking state, so a late reply from an older panel
    // leaves a newer question untouched.
    if (self && self->showing_.kind == ShowingKind::asking && self->showing_.choice == choice)
      self->showing_ = Showing{ShowingKind::shown, self->showing_.item, nullptr, false, nullptr};
    // Install is checked against the channel again at the moment it is chosen, since a switch may
    // have happened while the panel was up.
    if (c == updates::kChoiceInstall && self && self->showing_.item) {
      updates::AppcastItem item = *self->showing_.item;
      if (self->isOnChannel_(item) && staged) {
        // A staged on-channel update is prewarmed first; the channel is checked once more when
        // that finishes, and a copy that left the channel meanwhile is dropped as staged.
        UpdatePrewarm::beforeInstall(item.versionString, [weak, choice, item] {
          auto me = weak.lock();
          if (me && !me->isOnChannel_(item)) {
            me->drop(item, true, [choice](int x) { choice->answer(x); });
            return;
          }
          choice->answer(updates::kChoiceInstall);
        });
      } else if (self->isOnChannel_(item)) {
        choice->answer(updates::kChoiceInstall);
      } else {
        // Off the channel now: skip instead of install, reporting the build only if it was staged.
        self->drop(item, staged, [choice](int x) { choice->answer(x); });
      }
      return;
    }
    // Any other choice, and install with no item showing, passes through unchanged.
    choice->answer(c);
  };
}

// Logs, stops any prewarm, reports a staged build to the channel switch, then answers skip inside
// SkippedUpdateDefaults::unchanged, so the skipped version the framework records is not left
// behind, as the skip test checks.
void ChannelUserDriver::drop(const updates::AppcastItem& item, bool staged, const std::function<void(int)>& answering) {
  log("dropping update " + item.displayVersionString + " (build " + item.versionString +
      "): its channel isn't this copy's any more");
  UpdatePrewarm::stop();
  if (staged && cancelledInstaller_) cancelledInstaller_(item);
  SkippedUpdateDefaults::unchanged([&] { answering(updates::kChoiceSkip); });
}

void ChannelUserDriver::leaveOffChannelUpdate() {
  // Nothing to do unless an item is showing and it is off the new channel.
  if (showing_.kind == ShowingKind::nothing || !showing_.item || isOnChannel_(*showing_.item)) return;
  updates::AppcastItem item = *showing_.item;
  if (showing_.kind == ShowingKind::asking) {
    auto choice = showing_.choice;
    bool staged = showing_.staged;
    // showing_ drops back to shown before drop, so the reply wrapper no longer matches it, and the
    // panel's later answer lands on a choice already answered.
    showing_ = Showing{ShowingKind::shown, item, nullptr, false, nullptr};
    drop(item, staged, [choice](int c) {
      if (choice) choice->answer(c);
    });
  } else if (showing_.kind == ShowingKind::downloading) {
    auto cancel = showing_.cancel;
    showing_ = Showing{ShowingKind::shown, item, nullptr, false, nullptr};
    // A download under way is cancelled through its cancellation rather than answered, and no
    // build is reported since nothing is staged yet.
    drop(item, false, [cancel](int) {
      if (cancel) cancel();
    });
  }
}

void ChannelUserDriver::showUpdateNotFound(const updates::Error& error, updates::Acknowledgement ack) {
  // The quiet check acknowledges a not-found itself, so the framework goes on without anything
  // shown.
  if (quietCheck) {
    ack();
    return;
  }
  standard_->showUpdateNotFound(error, std::move(ack));
}

void ChannelUserDriver::showUpdaterError(const updates::Error& error, updates::Acknowledgement ack) {
  if (quietCheck) {
    // During the quiet check an error is only logged.
    log("the check after a channel switch failed: " + error.description);
    ack();
    return;
  }
  standard_->showUpdaterError(error, std::move(ack));
}

void ChannelUserDriver::showDownloadInitiated(updates::Cancellation cancel) {
  // The download state keeps the item and its cancellation so leaveOffChannelUpdate can stop it;
  // with no item nothing changes.
  if (showing_.item) showing_ = Showing{ShowingKind::downloading, showing_.item, nullptr, false, cancel};
  standard_->showDownloadInitiated(std::move(cancel));
}

void ChannelUserDriver::showDownloadDidStartExtractingUpdate() {
  // Once extraction starts the download can no longer be cancelled this way.
  if (showing_.kind == ShowingKind::downloading) showing_ = Showing{ShowingKind::shown, showing_.item, nullptr, false, nullptr};
  standard_->showDownloadDidStartExtractingUpdate();
}

void ChannelUserDriver::showReadyToInstallAndRelaunch(updates::Reply reply) {
  if (showing_.item && isOnChannel_(*showing_.item)) UpdatePrewarm::warm(showing_.item->versionString);
  // A ready-to-install update is staged, hence staged true.
  standard_->showReadyToInstallAndRelaunch(awaiting(std::move(reply), true));
  // Runs after forwarding so the asking state just set up is what gets dropped if the item is
  // already off the channel.
  leaveOffChannelUpdate();
}

void ChannelUserDriver::dismissUpdateInstallation() {
  // Clears everything, so a later ready-to-install reply is forwarded without an asking state.
  showing_ = Showing{};
  standard_->dismissUpdateInstallation();
}

}  // namespace updater
