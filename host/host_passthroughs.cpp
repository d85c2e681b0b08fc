// The host facade's pass-throughs: engine choosers, casting, prompts and tracing; the engine tab
// of an app tab id; the native diagnostics. Each forwards its arguments unchanged.
#include "host/diagnostics/focus_trace.h"
#include "host/diagnostics/hover_probe.h"
#include "host/page_view/tab_registry.h"
#include "host/profiles.h"
#include "host/velto_host_facade.h"
#include "platform/appkit/event.h"
#include "platform/engine/engine.h"

using velto::Value;

namespace {

// Null before the engine exists. Each pass-through below then does nothing and returns an empty
// list, false or -1.
std::shared_ptr<engine::ZozuvIzirEngine> Engine() { return engine::ZozuvIzirEngine::sharedEngine(); }

// Any non-array answer becomes an empty list, so callers never need to check the type.
Value::Array ListOrEmpty(const Value& value) { return value.isArray() ? value.asArray() : Value::Array(); }

}  // namespace

void VeltoHost::beginTracing(std::function<void(bool)> block) {
  if (auto e = Engine()) e->beginTracing(std::move(block));
}

void VeltoHost::endTracing(bool keep, std::function<void(std::optional<std::string>)> completion) {
  if (auto e = Engine()) e->endTracing(keep, std::move(completion));
}

bool VeltoHost::isTracing() {
  auto e = Engine();
  return e && e->isTracing();
}

void VeltoHost::deviceChooser(int chooserId, int selectIndex) {
  if (auto e = Engine()) e->selectDevice(chooserId, selectIndex);
}

// Any action other than cancel, refresh or settings is ignored. Cancel uses a static call but
// still requires an existing engine.
void VeltoHost::deviceChooser(int chooserId, const std::string& action) {
  auto e = Engine();
  if (!e) return;
  if (action == "cancel") {
    engine::ZozuvIzirEngine::cancelDeviceChooser(chooserId);
  } else if (action == "refresh") {
    e->refreshDeviceChooser(chooserId);
  } else if (action == "settings") {
    e->openDeviceChooserSettings(chooserId);
  }
}

Value::Array VeltoHost::testExternalLaunches() {
  auto e = Engine();
  // Both the missing-engine case and a non-array answer give an empty list.
  return e ? ListOrEmpty(e->testExternalLaunches()) : Value::Array();
}

Value::Array VeltoHost::testChooserEvents() {
  auto e = Engine();
  return e ? ListOrEmpty(e->testChooserEvents()) : Value::Array();
}

void VeltoHost::castDialog(int dialogId, const std::string& startSinkId, int mode) {
  if (auto e = Engine()) e->startCasting(dialogId, startSinkId, mode);
}

void VeltoHost::castDialog(int dialogId, const std::string& stopRouteId) {
  if (auto e = Engine()) e->stopCasting(dialogId, stopRouteId);
}

void VeltoHost::closeCastDialog(int dialogId) {
  // closeCastDialog is static, but it is still only called once the engine exists.
  if (Engine()) engine::ZozuvIzirEngine::closeCastDialog(dialogId);
}

void VeltoHost::terminateCastRoute(const std::string& routeId) {
  if (auto e = Engine()) e->terminateCastRoute(routeId);
}

void VeltoHost::watchCastRoutes(std::string_view profile) {
  // The block receives a null profile when none matches, and then does nothing.
  velto_host::WithProfile(profile, [](engine::ProfileRef p) {
    if (p) p->watchCastRoutes();
  });
}

void VeltoHost::resolveExternalApp(const std::string& requestId, bool open, bool remember) {
  if (auto e = Engine()) e->resolveExternalApp(requestId, open, remember);
}

void VeltoHost::resolvePermission(const std::string& requestId, const std::string& result, bool remember) {
  if (auto e = Engine()) e->resolvePermission(requestId, result, remember);
}

bool VeltoHost::stopCapture(const std::string& appTabId) {
  // Each app-tab pass-through answers false when no tab is registered under that id; otherwise it
  // returns the tab's own answer.
  auto tab = velto_host::TabWithAppTabId(appTabId);
  return tab && tab->stopCapture();
}

bool VeltoHost::showAutofillSuggestions(const std::string& appTabId, bool passwords) {
  auto tab = velto_host::TabWithAppTabId(appTabId);
  return tab && tab->showAutofillSuggestions(passwords);
}

bool VeltoHost::devShowBluetoothChooser(const std::string& appTabId, bool unauthorized) {
  auto tab = velto_host::TabWithAppTabId(appTabId);
  return tab && tab->devShowBluetoothChooser(unauthorized);
}

bool VeltoHost::shareTabInstead(const std::string& capturingAppTabId, const std::string& targetAppTabId) {
  auto capturing = velto_host::TabWithAppTabId(capturingAppTabId);
  auto target = velto_host::TabWithAppTabId(targetAppTabId);
  // Both ids must resolve. The target tab is asked to be shared in place of whatever the capturing
  // tab captures.
  return capturing && target && target->shareThisTabInsteadFor(capturing);
}

bool VeltoHost::showCastDialog(const std::string& appTabId) {
  auto tab = velto_host::TabWithAppTabId(appTabId);
  return tab && tab->showCastDialog();
}

Value::Object VeltoHost::actionStates(const std::string& appTabId, const std::vector<std::string>& extensions) {
  auto tab = velto_host::TabWithAppTabId(appTabId);
  if (!tab) return {};
  Value states = tab->actionStatesForExtensions(extensions);
  // A non-object answer becomes an empty object.
  return states.isObject() ? states.asObject() : Value::Object();
}

std::optional<std::string> VeltoHost::sidePanelURL(const std::string& appTabId, const std::string& extensionId) {
  auto tab = velto_host::TabWithAppTabId(appTabId);
  if (!tab) return std::nullopt;
  // nullopt when the tab is unknown, or whatever the tab answers for that extension.
  return tab->sidePanelURLForExtension(extensionId);
}

int VeltoHost::chromeTabIdOfTab(const std::string& appTabId) {
  auto tab = velto_host::TabWithAppTabId(appTabId);
  // -1 means no tab has this app-tab id.
  return tab ? tab->tabId() : -1;
}

// These forward directly to the press and hover diagnostics in velto_host, with no check for the
// engine.
void VeltoHost::beginPressLoop(const std::optional<std::string>& name) { velto_host::BeginPressLoop(name); }
void VeltoHost::endPressLoop() { velto_host::EndPressLoop(); }
void VeltoHost::notePointer(const std::shared_ptr<appkit::NSEvent>& event, const std::string& swallowedBy) {
  velto_host::NotePointer(event, swallowedBy);
}
void VeltoHost::reportHoverLossAtQuit() { velto_host::ReportHoverEpisodeAtQuit(); }
bool VeltoHost::hoverLossReportedAtQuitIsOpen() { return velto_host::HoverEpisodeReportedAtQuitOpen(); }
int64_t VeltoHost::hoverLossReportedAtQuitSeconds() { return velto_host::HoverEpisodeReportedAtQuitSeconds(); }
void VeltoHost::markHoverLossCommittedAtQuit() { velto_host::MarkHoverEpisodeCommittedAtQuit(); }
void VeltoHost::cancelHoverLossAtQuit() { velto_host::CancelHoverEpisodeAtQuit(); }
