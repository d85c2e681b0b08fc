// Reading the tabs open in Dia right now: Dia is started hidden when it isn't running, the
// automation permission is asked, the windows are read (retried while a freshly started Dia has
// none), and a Dia this fetch started itself, known by its process id, is quit again unless the
// user brought it to the front. One fetch at a time in the whole process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "import/dia/dia_script.h"
#include "import/dia/dia_tabs_import.h"
#include "platform/appleevents/apple_events.h"

namespace velto_import {

namespace DiaAutomation {
enum class Status { granted, denied, notDetermined, notRunning, notInstalled };
std::string_view rawText(Status status);
std::optional<Status> statusFrom(std::string_view text);
bool isInstalled(const std::string& bundleIdentifier);
bool isRunning(const std::string& bundleIdentifier);
Status status(const std::string& bundleIdentifier, bool ask);
}  // namespace DiaAutomation

class DiaApp {
 public:
  virtual ~DiaApp() = default;
  virtual bool isRunning() = 0;
  virtual void launchHidden() = 0;  // throws ImportError
  virtual DiaAutomation::Status consent() = 0;
  virtual void quitIfInBackground() = 0;
};

class WorkspaceDiaApp : public DiaApp {
 public:
  using ConsentCheck = std::function<DiaAutomation::Status()>;
  WorkspaceDiaApp(std::string bundleIdentifier, ConsentCheck consentCheck = {});
  bool isRunning() override;
  // notFound "Dia isn't installed", or notRunning "Dia didn't open" when the launch doesn't
  // finish within 20 seconds or gives no app.
  void launchHidden() override;
  DiaAutomation::Status consent() override;
  void quitIfInBackground() override;
  // Whether the app's launch date is no earlier than a second before `request`.
  static bool startedBy(std::chrono::system_clock::time_point request, const appleevents::RunningApplication& app);
  std::optional<long> launched() const { return launched_; }

 private:
  std::string bundleIdentifier_;
  ConsentCheck consentCheck_;
  std::optional<long> launched_;
};

namespace DiaTabsFetch {
// The fetch's clock and pause, replaced in tests.
struct Waits {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::duration<double>)> sleep;
};
DiaTabsResult readRunning(DiaApp& app, DiaScriptingSource& source);
DiaTabsResult read(DiaApp& app, DiaScriptingSource& source, std::chrono::duration<double> launchGrace,
                   std::chrono::duration<double> poll, const Waits& waits = {});
}  // namespace DiaTabsFetch

}  // namespace velto_import
