/*
 * Drives the application's answer to a terminate request through three phases: idle, saving and
 * waitingForUpdater. With the UI attached, shouldTerminate replies later, sends "willQuit" and
 * arms a 5 s timer whose late-save alert can quit without saving. replyToTerminate carries the
 * UI's answer and either cancels the quit or moves to quitAfterUpdaterSettles, which replies true
 * only after both the after-update programs and the updater have called back. attempt_ and the
 * alive_ token let every timer, alert and callback detect that a newer attempt or a reset has
 * overtaken it. QuitFlowHost and QuitFlowPrograms are copied out under one lock, so callers invoke
 * them without holding it.
 */
#include "shell/services/quit_flow.h"

#include <mutex>

#include "base/log.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/panels.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"
#include "shell/menus/menu_state.h"
#include "shell/updater/app_updater.h"
#include "shell/windows/window_manager.h"
#include "shell/reports/hover_loss_quit_commit.h"
#include "shell/services/document_store.h"
#include "shell/shell_events.h"

namespace services {
namespace {

constexpr auto kSaveWait = std::chrono::seconds(5);
constexpr const char* kHeldHoverLoss = "hover-lost-at-quit.json";
constexpr const char* kCommittedPrefix = "hover-lost-at-quit-committed-";
constexpr size_t kCommittedKept = 20;

std::mutex gHostLock;
QuitFlowHost& storedHost() {
  static QuitFlowHost host;
  return host;
}
// Returns a copy, so a concurrent install cannot change the functions while the caller runs them.
QuitFlowHost host() {
  std::lock_guard guard(gHostLock);
  return storedHost();
}
// Unset host or program hooks are simply skipped.
void call(const std::function<void()>& f) {
  if (f) f();
}

std::string processName() { return foundation::ProcessInfo::processInfo().processName(); }

void sendAppEvent(const char* type) {
  velto::Value::Object payload;
  payload.set("type", velto::Value(type));
  ShellEvents::send(ShellEvents::Channel::app, payload);
}

void installObserversOnce() {
  static std::once_flag once;
  // call_once keeps repeated quit attempts from adding the observers again.
  std::call_once(once, [] {
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(appkit::NSApplicationWillTerminateNotification, nullptr,
                       [](const auto&) { QuitFlow::commitHeldHoverLoss(); });
    center.addObserver("VeltoHostQuitCancelled", nullptr, [](const auto&) {
      call(host().cancelHoverLossAtQuit);
      // A cancelled quit cancels the hover-loss report and deletes the record held for it.
      DocumentStore::removeSync(kHeldHoverLoss, true);
    });
  });
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Shares gHostLock with the host so both are read and replaced under the same lock.
QuitFlowPrograms& storedPrograms() {
  static QuitFlowPrograms programs;
  return programs;
}
QuitFlowPrograms programs() {
  std::lock_guard guard(gHostLock);
  return storedPrograms();
}

void QuitFlowPrograms::install(QuitFlowPrograms p) {
  std::lock_guard guard(gHostLock);
  storedPrograms() = std::move(p);
}

void QuitFlowHost::install(QuitFlowHost h) {
  std::lock_guard guard(gHostLock);
  storedHost() = std::move(h);
}

QuitFlow& QuitFlow::shared() {
  static QuitFlow* flow = new QuitFlow;  // answers AppKit until the very end; never destroyed
  return *flow;
}

void QuitFlow::reset() {
  cancelTimer();
  alert_.reset();
  phase_ = Phase::idle;
  attempt_ = 0;
  alive_ = std::make_shared<bool>(true);
}

void QuitFlow::cancelTimer() {
  if (timer_) timer_.invalidate();
  timer_ = {};
}

appkit::NSApplicationTerminateReply QuitFlow::shouldTerminate() {
  QuitFlowPrograms after = programs();
  // watchQuit and beginQuit run before any branch, so every path that stops the quit must call
  // resume.
  call(after.watchQuit);
  call(after.beginQuit);
  // The UI path is taken only when both the app and the window channels have a listener.
  if (ShellEvents::isAttached(ShellEvents::Channel::app) && ShellEvents::isAttached(ShellEvents::Channel::window)) {
    if (!confirmActiveDownloads()) {
      call(after.resume);
      return appkit::NSApplicationTerminateReply::cancel;
    }
    // A new attempt number makes any settle callbacks still pending from an earlier attempt ignore
    // themselves.
    ++attempt_;
    cancelTimer();
    alert_.reset();
    phase_ = Phase::saving;
    WindowManager::shared().flushFrameReports();
    installObserversOnce();
    call(host().reportHoverLossAtQuit);
    sendAppEvent("willQuit");
    waitForSave();
    // The reply now comes later, from replyToTerminate or from "Quit Without Saving".
    return appkit::NSApplicationTerminateReply::later;
  }
  size_t groups = after.running ? after.running() : 0;
  // Without a UI, the quit goes ahead at once unless the updater holds it or after-update programs
  // are running.
  if (!updater::AppUpdater::shared().holdsQuitForStagedUpdate() && groups == 0) return appkit::NSApplicationTerminateReply::now;
  quitAfterUpdaterSettles();
  return appkit::NSApplicationTerminateReply::later;
}

bool QuitFlow::confirmActiveDownloads() {
  int64_t n = MenuState::current().downloadsInProgress;
  // Zero and negative counts both skip the alert.
  if (n < 1) return true;
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = "Are you sure you want to quit " + processName() + "?";
  alert->informativeText = downloadWarning(n);
  alert->addButtonWithTitle("Quit");
  alert->addButtonWithTitle("Cancel");
  // runModal blocks; only the first button, "Quit", lets the quit continue.
  return alert->runModal() == appkit::NSAlertFirstButtonReturn;
}

// For example, n = 3 gives "You have 3 downloads in progress…", and only n = 1 uses the singular.
std::string QuitFlow::downloadWarning(int64_t n) {
  if (n == 1) return "You have 1 download in progress. If you quit now, this download will be cancelled.";
  return "You have " + std::to_string(n) + " downloads in progress. If you quit now, these downloads will be cancelled.";
}

void QuitFlow::waitForSave() {
  // reset() replaces alive_, so a timer armed before the reset finds its weak_ptr expired and does
  // nothing.
  std::weak_ptr<bool> alive = alive_;
  // Cancelling first keeps at most one late-save timer pending.
  cancelTimer();
  timer_ = foundation::RunLoop::main().addTimer(kSaveWait, [this, alive] {
    if (alive.lock()) saveIsLate();
  });
}

void QuitFlow::saveIsLate() {
  if (phase_ == Phase::saving) {
    // The timer has already fired, so its handle is cleared rather than invalidated.
    timer_ = {};
    alert_.reset();
  }
  std::string message = processName() + " can't save your session right now.";
  QuitFlowHost h = host();
  // A background instance records the "Wait" answer in the log and re-arms the timer, so it logs
  // once every 5 s and never shows an alert.
  if (h.background && h.background()) {
    velto::log::line("shell", "[shell] quit alert: " + message + " (Wait / Quit Without Saving): Wait");
    waitForSave();
    return;
  }
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = message;
  alert->informativeText = "If you quit now, your windows and tabs open as they were when it last saved.";
  alert->addButtonWithTitle("Wait");
  alert->addButtonWithTitle("Quit Without Saving");
  // The alert is stored only while saving, so replyToTerminate can abort it if it is still
  // showing.
  if (phase_ == Phase::saving) alert_ = alert;
  std::weak_ptr<bool> alive = alive_;
  alert->beginWithCompletionHandler([this, alive, alert](long response) {
    if (!alive.lock()) return;
    // alert_ is cleared only if it still refers to this alert, so a newer alert is not dropped.
    if (phase_ == Phase::saving && alert_ == alert) alert_.reset();
    if (response == appkit::NSAlertSecondButtonReturn) {
      // After the UI has already answered, the phase is no longer saving and "Quit Without Saving"
      // does nothing.
      if (phase_ == Phase::saving) {
        DocumentStore::close();
        quitAfterUpdaterSettles();
      }
    } else if (response == appkit::NSAlertFirstButtonReturn) {
      // Any other response, such as the abort sent by replyToTerminate, neither waits again nor
      // quits.
      waitForSave();
    }
  });
}

void QuitFlow::replyToTerminate(bool quit) {
  // In the idle phase no terminate reply is outstanding.
  if (phase_ == Phase::idle) return;
  // A yes while already waiting on the updater changes nothing, but a no still cancels the quit
  // below.
  if (phase_ == Phase::waitingForUpdater && quit) return;
  if (phase_ == Phase::saving) {
    cancelTimer();
    if (auto alert = std::move(alert_)) {
      alert_.reset();
      if (alert->isShowing()) alert->answer(kModalResponseAbort);
    }
    if (quit) {
      QuitFlowHost h = host();
      // If the store flushes, the launch layout is recorded; if the flush fails, the launch
      // pictures are forgotten.
      call(DocumentStore::flush() ? h.recordLaunchLayout : h.forgetLaunchPictures);
      quitAfterUpdaterSettles();
      return;
    }
  }
  phase_ = Phase::idle;
  // Bumping the attempt makes pending settle callbacks from quitAfterUpdaterSettles stale, so they
  // never reply true after this refusal.
  ++attempt_;
  call(programs().resume);
  call(host().cancelHoverLossAtQuit);
  DocumentStore::removeSync(kHeldHoverLoss, true);
  appkit::NSApplication::shared().replyToApplicationShouldTerminate(false);
}

void QuitFlow::quitAfterUpdaterSettles() {
  // From the idle phase, which is the no-UI path, this call opens a new attempt; from the saving
  // phase the attempt was already counted.
  if (phase_ == Phase::idle) ++attempt_;
  cancelTimer();
  phase_ = Phase::waitingForUpdater;
  int64_t remembered = attempt_;
  // settled is called twice, once by the program stop (or by the next main-queue turn) and once by
  // the updater. Both copies share this counter, so only the second call, when it reaches 0,
  // replies.
  auto countdown = std::make_shared<int>(2);
  std::weak_ptr<bool> alive = alive_;
  auto settled = [this, alive, remembered, countdown] {
    if (--*countdown != 0) return;
    // A reset, a newer attempt or a cancellation in between stops the reply.
    if (!alive.lock() || attempt_ != remembered || phase_ != Phase::waitingForUpdater) return;
    phase_ = Phase::idle;
    appkit::NSApplication::shared().replyToApplicationShouldTerminate(true);
  };
  if (QuitFlowPrograms after = programs(); after.stopAfterUpdates) after.stopAfterUpdates(settled);
  else dispatch::Queue::main().async(settled);
  updater::AppUpdater::shared().dropOffChannelStagedUpdateBeforeQuit(settled);
}

void QuitFlow::confirm() {
  auto& app = appkit::NSApplication::shared();
  // When no warning is wanted, terminate goes straight into shouldTerminate.
  if (!MenuState::current().warnBeforeQuitting) {
    app.terminate(nullptr);
    return;
  }
  auto alert = std::make_shared<appkit::NSAlert>();
  alert->messageText = "Are you sure you want to quit " + processName() + "?";
  alert->informativeText = "Your windows and tabs will be restored the next time you open it.";
  alert->addButtonWithTitle("Quit");
  alert->addButtonWithTitle("Cancel");
  alert->showsSuppressionButton = true;
  long response = alert->runModal();
  // Suppression is reported whichever button was pressed.
  if (alert->suppressed) sendAppEvent("quitWarningSuppressed");
  if (response == appkit::NSAlertFirstButtonReturn) app.terminate(nullptr);
}

void QuitFlow::commitHeldHoverLoss() {
  QuitFlowHost h = host();
  // Nothing is committed unless the host reports that the hover-loss report is open.
  if (!h.hoverLossReportedAtQuitIsOpen || !h.hoverLossReportedAtQuitIsOpen()) return;
  auto held = DocumentStore::read(kHeldHoverLoss);
  if (!held) return;
  // If the seconds hook is unset, 0 is used.
  int64_t seconds = h.hoverLossReportedAtQuitSeconds ? h.hoverLossReportedAtQuitSeconds() : 0;
  auto prepared = HoverLossQuitCommit::prepare(*held, seconds);
  if (!prepared) return;
  std::string written = kCommittedPrefix + prepared->uuid + ".json";
  // A failed durable write leaves the held record in place and does not mark it committed.
  if (!DocumentStore::writeDurablySync(written, prepared->body, true)) return;
  call(h.markHoverLossCommittedAtQuit);
  DocumentStore::removeSync(kHeldHoverLoss, true);
  std::vector<std::string> committed;
  for (auto& name : DocumentStore::list(kCommittedPrefix))
    if (endsWith(name, ".json")) committed.push_back(std::move(name));
  // The first excess names that list returns are removed, except the one just written. For
  // example, 25 names give an excess of 5; if the new file is among those first five, only 4 are
  // removed and 21 remain.
  if (committed.size() <= kCommittedKept) return;
  size_t excess = committed.size() - kCommittedKept;
  for (size_t i = 0; i < excess; ++i)
    if (committed[i] != written) DocumentStore::removeSync(committed[i], true);
}

}  // namespace services
