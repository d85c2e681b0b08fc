/*
 * Gets the tabs open in Dia through Apple events, checking automation permission first and
 * starting Dia hidden when it isn't running. DiaAutomation maps the system's permission answer
 * onto a Status. WorkspaceDiaApp launches the app, records the process id only when its launch
 * date shows this request started it, and later quits that process unless it is active.
 * DiaTabsFetch::read runs one fetch at a time. It either reads a running Dia once, or launches Dia
 * and polls until windows appear or the grace period ends, quitting what it started on every exit.
 */
#include "import/dia/dia_tabs_fetch.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "import/dia/dia_apple_events.h"
#include "import/import_result.h"

namespace velto_import {

using appleevents::code;

namespace {
// Turns a status other than granted into the error a fetch throws. denied, notDetermined and any
// other remaining status become locked, which read never retries.
ImportError statusError(DiaAutomation::Status s) {
  switch (s) {
    case DiaAutomation::Status::notRunning: return ImportError::notRunning("Dia isn't running");
    case DiaAutomation::Status::notInstalled: return ImportError::notFound("Dia isn't installed");
    default: return ImportError::locked("macOS didn't allow Velto to read Dia's tabs");
  }
}
}  // namespace

// The default branch covers notInstalled.
std::string_view DiaAutomation::rawText(Status s) {
  switch (s) {
    case Status::granted: return "granted";
    case Status::denied: return "denied";
    case Status::notDetermined: return "notDetermined";
    case Status::notRunning: return "notRunning";
    default: return "notInstalled";
  }
}
// The inverse of rawText, found by trying every status in turn. Unknown text such as "maybe" gives
// nullopt.
std::optional<DiaAutomation::Status> DiaAutomation::statusFrom(std::string_view text) {
  for (Status s : {Status::granted, Status::denied, Status::notDetermined, Status::notRunning, Status::notInstalled}) {
    if (rawText(s) == text) return s;
  }
  return std::nullopt;
}
bool DiaAutomation::isInstalled(const std::string& bundleIdentifier) { return appleevents::isInstalled(bundleIdentifier); }
bool DiaAutomation::isRunning(const std::string& bundleIdentifier) { return appleevents::running(bundleIdentifier).has_value(); }

DiaAutomation::Status DiaAutomation::status(const std::string& bundleIdentifier, bool ask) {
  // Whether the app is running is checked first, so the permission query only goes to a running
  // process. A stopped app is told apart from a missing one by whether it is installed.
  if (!isRunning(bundleIdentifier)) return isInstalled(bundleIdentifier) ? Status::notRunning : Status::notInstalled;
  int answer = appleevents::determinePermissionToAutomateTarget({bundleIdentifier, std::nullopt}, code("core"),
                                                                code("getd"), ask);
  // 0 means permission was given. A process that vanished between the running check and the query
  // counts as notRunning. Every other code, including a refusal, counts as denied.
  switch (answer) {
    case 0: return Status::granted;
    case appleevents::kWouldRequireConsent: return Status::notDetermined;
    case appleevents::kProcessNotFound:
    case appleevents::kConnectionInvalid: return Status::notRunning;
    default: return Status::denied;
  }
}

WorkspaceDiaApp::WorkspaceDiaApp(std::string bundleIdentifier, ConsentCheck consentCheck)
    : bundleIdentifier_(std::move(bundleIdentifier)), consentCheck_(std::move(consentCheck)) {}

bool WorkspaceDiaApp::isRunning() { return DiaAutomation::isRunning(bundleIdentifier_); }

DiaAutomation::Status WorkspaceDiaApp::consent() {
  // Same running check as status(). A supplied consent check replaces the system query; otherwise
  // the system is asked with ask set to true.
  if (!isRunning()) {
    return DiaAutomation::isInstalled(bundleIdentifier_) ? DiaAutomation::Status::notRunning
                                                         : DiaAutomation::Status::notInstalled;
  }
  return consentCheck_ ? consentCheck_() : DiaAutomation::status(bundleIdentifier_, true);
}

// Example: a request at 10:00:00 with a launch at 09:59:59.5 counts, while one launched a minute
// earlier doesn't. An app with no launch date never counts.
bool WorkspaceDiaApp::startedBy(std::chrono::system_clock::time_point request, const appleevents::RunningApplication& app) {
  return app.launchDate && *app.launchDate >= request - std::chrono::seconds(1);
}

void WorkspaceDiaApp::launchHidden() {
  if (!DiaAutomation::isInstalled(bundleIdentifier_)) throw ImportError::notFound("Dia isn't installed");
  const auto request = std::chrono::system_clock::now();
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false, gaveUp = false;
    std::optional<appleevents::RunningApplication> app;
  };
  // Held through a shared_ptr so the detached thread and its callback keep the state alive after
  // launchHidden returns or times out. Every field is read and written under the lock.
  auto shared = std::make_shared<Shared>();
  // The system may finish the launch on a queue of its choosing, and late: a launch that
  // finishes after this fetch gave up quits the app it started.
  std::thread([bundle = bundleIdentifier_, shared, request] {
    appleevents::openHidden(bundle, [&](std::optional<appleevents::RunningApplication> app) {
      std::lock_guard guard(shared->lock);
      shared->app = app;
      shared->finished = true;
      if (shared->gaveUp && app && startedBy(request, *app)) appleevents::terminate(app->processIdentifier);
      shared->done.notify_all();
    });
  }).detach();
  std::unique_lock guard(shared->lock);
  // The predicate covers a callback that finished before the wait began, as well as spurious
  // wakeups.
  bool finished = shared->done.wait_for(guard, std::chrono::seconds(20), [&] { return shared->finished; });
  // Set while the lock is still held. A late callback therefore either sees gaveUp and terminates
  // the app it started, or it finished first and the result below is used.
  if (!finished) shared->gaveUp = true;
  if (finished && shared->app) {
    // An app that started before the request is accepted as open, but launched_ stays empty, so
    // quitIfInBackground never terminates it.
    if (startedBy(request, *shared->app)) launched_ = shared->app->processIdentifier;
    return;
  }
  throw ImportError::notRunning("Dia didn't open");
}

void WorkspaceDiaApp::quitIfInBackground() {
  if (!launched_) return;
  long pid = *launched_;
  // Cleared before anything else, so a second call does nothing.
  launched_.reset();
  auto app = appleevents::runningProcess(pid);
  // Leaves the process alone if it is gone, already terminated, or active, for example because it
  // was brought to the front.
  if (!app || app->terminated || app->active) return;
  appleevents::terminate(pid);
}

DiaTabsResult DiaTabsFetch::readRunning(DiaApp& app, DiaScriptingSource& source) {
  DiaAutomation::Status s = app.consent();
  if (s != DiaAutomation::Status::granted) throw statusError(s);
  return DiaTabsImport::build(source.windows());
}

DiaTabsResult DiaTabsFetch::read(DiaApp& app, DiaScriptingSource& source, std::chrono::duration<double> launchGrace,
                                 std::chrono::duration<double> poll, const Waits& waits) {
  // A static mutex, so fetches from any thread in the process run one after another.
  static std::mutex oneAtATime;
  std::lock_guard guard(oneAtATime);
  // For an already running app there is a single read, no polling, and no QuitAfter, so nothing is
  // quit.
  if (app.isRunning()) return readRunning(app, source);
  app.launchHidden();
  auto sleep = waits.sleep ? waits.sleep : [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); };
  // Example: with the test's 20 s grace and 0.5 s poll, a read that never succeeds runs 41 times
  // with 40 sleeps in between.
  const auto deadline = waits.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(launchGrace);
  struct QuitAfter {
    DiaApp& app;
    // Runs on every return and every throw after the launch.
    ~QuitAfter() { app.quitIfInBackground(); }
  } quit{app};
  for (;;) {
    try {
      DiaAutomation::Status s = app.consent();
      if (s != DiaAutomation::Status::granted) throw statusError(s);
      DiaTabsResult result = DiaTabsImport::build(source.windows());
      // Returns the first result that has windows, or whatever arrives once the deadline has
      // passed; zero windows is not an error.
      if (result.windowCount > 0 || waits.now() >= deadline) return result;
    } catch (const ImportError& e) {
      // locked is rethrown at once. Other errors are retried until the deadline and then rethrown.
      if (e.errorCase() == ImportError::Case::locked || waits.now() >= deadline) throw;
    }
    sleep(poll);
  }
}

}  // namespace velto_import
