/*
 * Watches the app resigning and other apps activating, to decide on reactivation whether to hand
 * activation back. The resign handler timestamps the resign and polls the Command key for a
 * second. The workspace observer remembers the last other app activated. givesFocusBack combines
 * both with the key window and any visible picture-in-picture windows.
 */
#include "shell/windows/leaving_over_pip.h"

#include <chrono>

#include "host/consent_stamp.h"
#include "host/launch_config.h"
#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "shell/shell_events.h"
#include "shell/windows/picture_in_picture_host.h"

namespace {
double secondsSince(const std::optional<foundation::Clock::TimePoint>& at) {
  // Never resigned counts as long ago, so the one-second checks fail.
  if (!at) return 1e9;
  return std::chrono::duration<double>(foundation::Clock::now() - *at).count();
}
bool commandDown() { return (appkit::NSEvent::modifierFlagsNow() & appkit::NSEventModifierFlags::command) != 0; }
}  // namespace

// alive_ dies with the object, so observers and timers whose weak copy no longer locks do nothing.
LeavingOverPiP::LeavingOverPiP() : alive_(std::make_shared<bool>(true)) {
  std::weak_ptr<bool> alive = alive_;
  resignObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationDidResignActiveNotification, nullptr, [this, alive](const foundation::Notification&) {
        if (alive.lock()) appDidResignActive();
      });
  activateObserver_ = appkit::NSWorkspace::shared().notificationCenter().addObserver(
      appkit::NSWorkspaceDidActivateApplicationNotification, nullptr, [this, alive](const foundation::Notification& n) {
        if (!alive.lock()) return;
        auto app = std::dynamic_pointer_cast<appkit::NSRunningApplication>(
            appkit::notificationObject(n, appkit::NSWorkspaceApplicationKey));
        // Activations of this process itself are ignored.
        if (app && app->processIdentifier != appkit::NSRunningApplication::currentApplication()->processIdentifier)
          appLeftFor_ = app;
      });
}

LeavingOverPiP::~LeavingOverPiP() {
  foundation::NotificationCenter::defaultCenter().removeObserver(resignObserver_);
  appkit::NSWorkspace::shared().notificationCenter().removeObserver(activateObserver_);
  if (commandWatch_) commandWatch_->invalidate();
}

double LeavingOverPiP::sinceResigned() const { return secondsSince(resignedActiveAt_); }

void LeavingOverPiP::appDidResignActive() {
  resignedActiveAt_ = foundation::Clock::now();
  commandHeldSinceLeaving_ = false;
  if (commandWatch_) commandWatch_->invalidate();
  std::weak_ptr<bool> alive = alive_;
  // Every 30 ms during the first second after resigning, a held Command key is recorded; after
  // that second the timer stops itself.
  commandWatch_ = foundation::RunLoop::main().addTimer(
      std::chrono::milliseconds(30),
      [this, alive] {
        if (!alive.lock()) return;
        if (sinceResigned() < 1.0) {
          if (commandDown()) commandHeldSinceLeaving_ = true;
        } else if (commandWatch_) {
          commandWatch_->invalidate();
        }
      },
      true, std::chrono::milliseconds(30), true);
}

bool LeavingOverPiP::givesFocusBack() {
  auto& app = appkit::NSApplication::shared();
  if (VeltoLaunchConfig::shared().background() || !app.isActive()) return false;
  // Example: reactivated 0.4 s after resigning with Command never held passes; 1.2 s after, or
  // with Command seen at any poll, fails.
  if (!(sinceResigned() < 1.0) || commandHeldSinceLeaving_ || commandDown()) return false;
  // Any key window other than a video window stops the hand-back.
  if (auto key = app.keyWindow(); key && !PictureInPicture::isVideoWindow(key)) return false;
  bool pipShows = false;
  for (const auto& w : app.orderedWindows())
    if (w->isVisible() && PictureInPicture::isVideoWindow(w)) pipShows = true;
  auto left = appLeftFor_.lock();
  if (!pipShows || !left || left->isTerminated) return false;
  // A second hand-back within 2 s only reports again=true and doesn't activate the other app once
  // more.
  bool again = secondsSince(gaveFocusBackAt_) < 2.0;
  gaveFocusBackAt_ = foundation::Clock::now();
  if (!again) left->activateWithOptions(0);
  velto::Value::Object event{{"type", velto::Value("pipActivationHandBack")}, {"again", velto::Value(again)}};
  ShellEvents::send(ShellEvents::Channel::app, VeltoConsentStamp::begin().onto(velto::Value(event)));
  return true;
}
