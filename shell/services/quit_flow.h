// Answers the application's terminate request: tells the UI ("willQuit" on "onAppEvent") so it
// can save its session, warns about downloads in progress, offers "Quit Without Saving" when the
// save is late (every 5 s; a background instance only logs and waits on), lets the updater and
// the after-update programs settle, then replies to AppKit. Also the Quit command's confirmation
// and the commit of the hover-loss record held for the quit. Main thread only.
//
// The stand-in application has no nested modal sessions, so the alerts that AppKit would run
// modally are begun and answered through their completion; the UI's answer aborts a late-save
// alert still showing with NSModalResponseAbort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/application.h"
#include "platform/foundation/run_loop.h"

namespace appkit {
class NSAlert;
}

namespace services {

inline constexpr long kModalResponseAbort = -1001;

// What the quit flow asks of the host layer (filled in by host/module_list.cpp; until then
// nothing is reported or recorded and the instance counts as a foreground one).
struct QuitFlowHost {
  std::function<void()> reportHoverLossAtQuit, cancelHoverLossAtQuit, markHoverLossCommittedAtQuit;
  std::function<bool()> hoverLossReportedAtQuitIsOpen;
  std::function<int64_t()> hoverLossReportedAtQuitSeconds;
  std::function<void()> recordLaunchLayout, forgetLaunchPictures;
  std::function<bool()> background;
  static void install(QuitFlowHost host);
};

// What the quit flow asks of the plug-in store's after-update programs (installed by the plug-in
// store's module maker in host/module_list.cpp; until then none run and stopping them answers on
// the next turn of the main queue).
struct QuitFlowPrograms {
  std::function<void()> watchQuit;  // observe the will-terminate and quit-cancelled notifications
  std::function<void()> beginQuit;  // quitting, with a new quit epoch unless already quitting
  std::function<void()> resume;     // the quit was called off
  std::function<size_t()> running;  // after-update programs still running
  std::function<void(std::function<void()> done)> stopAfterUpdates;
  static void install(QuitFlowPrograms programs);
};

class QuitFlow {
 public:
  enum class Phase { idle, saving, waitingForUpdater };

  static QuitFlow& shared();

  appkit::NSApplicationTerminateReply shouldTerminate();
  void replyToTerminate(bool quit);
  void confirm();
  void quitAfterUpdaterSettles();
  static void commitHeldHoverLoss();
  // The informative text of the downloads warning for n downloads in progress (n >= 1).
  static std::string downloadWarning(int64_t n);

  Phase phase() const { return phase_; }
  int64_t attempt() const { return attempt_; }
  // Starts afresh (tests): idle, attempt 0, no timer or alert.
  void reset();

 private:
  bool confirmActiveDownloads();
  void waitForSave();
  void saveIsLate();
  void cancelTimer();

  Phase phase_ = Phase::idle;
  int64_t attempt_ = 0;
  foundation::Timer timer_;  // the pending late-save timer, if any
  std::shared_ptr<appkit::NSAlert> alert_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace services
