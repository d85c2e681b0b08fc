// The engine's side of what the app asks by id or of one tab: tracing, device choosers, casting,
// external-app and permission answers, and the page features of a tab. The stand-in records each
// request for tests and answers as an engine with no such prompt pending would.
#include <filesystem>

#include "platform/engine/engine.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/tab.h"
#include "platform/foundation/dispatch.h"

namespace engine {
namespace {

// One record shared by the request calls below: the log tests read through engineRequests, whether
// tracing runs, and the two audio flags desktopCaptureAudio reports.
struct Requests {
  std::vector<std::string> log;
  bool tracing = false;
  bool systemAudio = false;
  bool applicationAudio = false;
};

Requests& requests() {
  // Made on first use and never destroyed, so calls made while static objects are torn down still
  // find it.
  static auto* r = new Requests();
  return *r;
}

// Each request becomes one line of words separated by spaces, e.g. "selectDevice 3 1" for chooser
// 3 and index 1.
void note(std::string request) { requests().log.push_back(std::move(request)); }

}  // namespace

void ZozuvIzirEngine::beginTracing(std::function<void(bool)> block) {
  // True only when tracing was off, so a second beginTracing in a row answers false.
  bool started = !requests().tracing;
  requests().tracing = true;
  note("beginTracing");
  // The block is always called on a later turn of the main queue, never before this returns.
  dispatch::Queue::main().async([block = std::move(block), started] {
    if (block) block(started);
  });
}

void ZozuvIzirEngine::endTracing(bool keep, std::function<void(std::optional<std::string>)> completion) {
  bool was = requests().tracing;
  requests().tracing = false;
  note(std::string("endTracing ") + (keep ? "1" : "0"));
  std::optional<std::string> path;
  // A path comes back only when tracing was on and keep is true; ending while off, or with keep
  // false, answers no path, and tracing is off afterwards either way.
  if (was && keep) path = (std::filesystem::path(userDataDirectory()) / "trace.json").string();
  dispatch::Queue::main().async([completion = std::move(completion), path] {
    if (completion) completion(path);
  });
}

bool ZozuvIzirEngine::isTracing() const { return requests().tracing; }

// The chooser, casting, external-app and permission calls only add a line to the log; nothing else
// changes.
void ZozuvIzirEngine::selectDevice(long chooserId, long index) {
  note("selectDevice " + std::to_string(chooserId) + " " + std::to_string(index));
}
void ZozuvIzirEngine::refreshDeviceChooser(long chooserId) { note("refreshDeviceChooser " + std::to_string(chooserId)); }
void ZozuvIzirEngine::openDeviceChooserSettings(long chooserId) {
  note("openDeviceChooserSettings " + std::to_string(chooserId));
}
void ZozuvIzirEngine::startCasting(long dialogId, const std::string& sinkId, long mode) {
  note("startCasting " + std::to_string(dialogId) + " " + sinkId + " " + std::to_string(mode));
}
void ZozuvIzirEngine::stopCasting(long dialogId, const std::string& routeId) {
  note("stopCasting " + std::to_string(dialogId) + " " + routeId);
}
void ZozuvIzirEngine::terminateCastRoute(const std::string& routeId) { note("terminateCastRoute " + routeId); }
void ZozuvIzirEngine::resolveExternalApp(const std::string& requestId, bool open, bool remember) {
  note("resolveExternalApp " + requestId + " " + (open ? "1" : "0") + " " + (remember ? "1" : "0"));
}
void ZozuvIzirEngine::resolvePermission(const std::string& requestId, const std::string& result, bool remember) {
  note("resolvePermission " + requestId + " " + result + " " + (remember ? "1" : "0"));
}
velto::Value ZozuvIzirEngine::desktopCaptureAudio() {
  // Both flags stay false until a test sets them with setDesktopCaptureAudio.
  return velto::Value::object({{"system", requests().systemAudio}, {"application", requests().applicationAudio}});
}

void ZozuvIzirEngine::allowDesktopCapture(const std::string& sourceId, const TabRef& tab,
                                          const std::optional<std::string>& frameId, const std::string& origin,
                                          const std::optional<std::string>& audio) {
  // A missing or closed tab, or an empty source, is dropped without a log line or a capture.
  if (!tab || tab->closed() || sourceId.empty()) return;
  // An absent or empty frame id is logged as main and absent audio as -, so no field drops out of
  // the line.
  note("allowDesktopCapture " + std::to_string(tab->tabId()) + " " + sourceId + " " +
       (frameId && !frameId->empty() ? *frameId : std::string("main")) + " " + origin + " " + audio.value_or("-"));
  // stopCapture and shareThisTabInsteadFor read this flag.
  tab->capturing = true;
}

velto::Value ZozuvIzirEngine::testExternalLaunches() const { return velto::Value(); }
velto::Value ZozuvIzirEngine::testChooserEvents() const { return velto::Value(); }

bool ZozuvIzirTab::stopCapture() {
  // Answers false when nothing is capturing, so a second call in a row records nothing more.
  if (!capturing) return false;
  capturing = false;
  pageRequests.push_back("stopCapture");
  return true;
}

bool ZozuvIzirTab::showAutofillSuggestions(bool passwords) {
  // The page requests here are refused on a closed tab and otherwise only recorded in
  // pageRequests.
  if (closed_) return false;
  pageRequests.push_back(passwords ? "autofill:passwords" : "autofill");
  return true;
}

bool ZozuvIzirTab::devShowBluetoothChooser(bool unauthorized) {
  if (closed_) return false;
  pageRequests.push_back(unauthorized ? "bluetooth:unauthorized" : "bluetooth");
  return true;
}

bool ZozuvIzirTab::shareThisTabInsteadFor(const TabRef& capturingTab) {
  // Needs a tab made capturing by allowDesktopCapture; the record names that tab's id, not this
  // one's.
  if (closed_ || !capturingTab || !capturingTab->capturing) return false;
  pageRequests.push_back("shareInsteadOf " + std::to_string(capturingTab->tabId()));
  return true;
}

bool ZozuvIzirTab::showCastDialog() {
  if (closed_) return false;
  pageRequests.push_back("cast");
  return true;
}

velto::Value ZozuvIzirTab::actionStatesForExtensions(const std::vector<std::string>& extensionIds) const {
  velto::Value::Object states;
  // Each id maps to enabled true while the tab is open and false once it is closed.
  for (const auto& id : extensionIds) states.set(id, velto::Value::object({{"enabled", !closed_}}));
  return velto::Value(std::move(states));
}

std::optional<std::string> ZozuvIzirTab::sidePanelURLForExtension(const std::string&) const { return std::nullopt; }

namespace testing {

std::vector<std::string> engineRequests() { return requests().log; }

// Empties the log and turns tracing and both audio flags off.
void resetRequests() { requests() = Requests(); }

void setDesktopCaptureAudio(bool system, bool application) {
  requests().systemAudio = system;
  requests().applicationAudio = application;
}

}  // namespace testing
}  // namespace engine
