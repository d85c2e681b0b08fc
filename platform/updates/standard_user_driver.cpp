/*
 * Turns each update step into a modal alert, or into the answer a hook gives, and maps the pressed
 * button onto the choice the updater waits for. ask() shows the alert and returns the button's
 * code. The show methods read that code as a choice and pass it to the reply they were handed. A
 * scheduled update the delegate wants to show itself is dismissed without an alert, and the steps
 * that need no answer show nothing.
 */
#include "base/log.h"
#include "platform/appkit/panels.h"
#include "platform/updates/updater.h"

namespace updates {
// An alert run for the person; an instance that shows no alerts answers it as cancelled.
long StandardUserDriver::ask(const std::string& message, const std::string& info,
                             const std::vector<std::string>& buttons) {
  // When the hook names one of the buttons, its position is returned as if that button were
  // pressed: "Skip This Version", the second of three, gives the first button's code plus 1. A
  // title that matches no button falls through to the real alert.
  if (answer_)
    if (auto title = answer_(message, buttons))
      for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i] == *title) return appkit::NSAlertFirstButtonReturn + static_cast<long>(i);
  appkit::NSAlert alert;
  alert.messageText = message;
  alert.informativeText = info;
  for (const auto& b : buttons) alert.addButtonWithTitle(b);
  return alert.runModal();
}

// Nothing is shown while checking, and the cancellation is dropped.
void StandardUserDriver::showUserInitiatedUpdateCheck(Cancellation) {}

void StandardUserDriver::showUpdateFound(const AppcastItem& item, const UpdateState& state, Reply reply) {
  // Only a scheduled check may be handed to the delegate; when it declines, it is told so and the
  // update is dismissed with no alert.
  if (!state.userInitiated && delegate_ && !delegate_->shouldHandleShowingScheduledUpdate(item, false)) {
    delegate_->willHandleShowingUpdate(false, item, state);
    reply(kChoiceDismiss);
    return;
  }
  if (delegate_) delegate_->willHandleShowingUpdate(true, item, state);
  // The updater marks an update that is already downloaded and unpacked with stage 2, so the first
  // button installs it rather than downloading it.
  bool staged = state.stage == 2;
  long answer = ask("A new version is available",
                    "Version " + item.displayVersionString + " is ready to " + (staged ? "install." : "download."),
                    {staged ? "Install and Relaunch" : "Install Update", "Skip This Version", "Remind Me Later"});
  // Only the first two buttons have their own choices, so "Remind Me Later" or any other code,
  // such as a cancelled alert, dismisses.
  reply(answer == appkit::NSAlertFirstButtonReturn    ? kChoiceInstall
        : answer == appkit::NSAlertSecondButtonReturn ? kChoiceSkip
                                                      : kChoiceDismiss);
}

void StandardUserDriver::showUpdateNotFound(const Error& error, Acknowledgement ack) {
  ask("You're up to date!", error.description, {"OK"});
  // The acknowledgement comes only after the alert returns, and the updater ends its session
  // there.
  ack();
}

void StandardUserDriver::showUpdaterError(const Error& error, Acknowledgement ack) {
  ask("Update Error!", error.description, {"OK"});
  ack();
}

void StandardUserDriver::showDownloadInitiated(Cancellation) {}

void StandardUserDriver::showReadyToInstallAndRelaunch(Reply reply) {
  long answer = ask("Ready to Install", "The update is downloaded and installs when you quit.",
                    {"Install and Relaunch", "Install on Quit"});
  // "Install on Quit" dismisses; the copy stays armed and installs when the app quits.
  reply(answer == appkit::NSAlertFirstButtonReturn ? kChoiceInstall : kChoiceDismiss);
}

void StandardUserDriver::dismissUpdateInstallation() {
  // No alert is shown; the delegate is only told that the session is over.
  if (delegate_) delegate_->willFinishUpdateSession();
}

}  // namespace updates
