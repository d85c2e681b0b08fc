// The scripting classes (windows, tabs, profiles) and the make command, over the bridge.
#include "platform/appkit/window.h"
#include "shell/control/script_create_command.h"
#include "shell/control/script_profile.h"
#include "shell/control/script_tab.h"
#include "shell/control/script_window.h"
#include "shell/control/shell_scripting.h"
#include "shell/windows/window_manager.h"

using control::ScriptState;
using scripting::ObjectSpecifier;
using scripting::ScriptResult;
using velto::Value;

namespace {

// A specifier with no container is a top-level element of the application, keyed by collection
// name and id.
ObjectSpecifier applicationChild(const char* key, const std::string& id) { return {nullptr, key, id}; }

// The command goes through ShellScripting and the script gets an empty result whatever the reply
// holds.
void send(Value::Object command) {
  ShellScripting::perform(std::move(command), [](const Value::Object&) { return ScriptResult{}; });
}

Value::Object command(const char* name) {
  Value::Object c;
  c.set("command", name);
  return c;
}

// Tab commands carry their target under "tabId" next to the "command" name.
Value::Object tabCommand(const char* name, const std::string& tab) {
  Value::Object c = command(name);
  c.set("tabId", tab);
  return c;
}

// Callers treat a null window as false or as nothing to do.
appkit::WindowRef nativeWindow(const std::string& id) { return WindowManager::shared().window(id); }

}  // namespace

// Windows come in the order that state.ordered gives for frontToBackWindowIds, which orderedIndex
// and the tab make command use as well.
std::vector<VeltoScriptWindow> VeltoScriptWindow::ordered() {
  ScriptState state = ShellScripting::state();
  std::vector<VeltoScriptWindow> out;
  for (const auto* w : state.ordered(ShellScripting::frontToBackWindowIds())) out.emplace_back(w->id);
  return out;
}

ObjectSpecifier VeltoScriptWindow::objectSpecifier() const { return applicationChild("appleScriptWindows", id_); }

std::string VeltoScriptWindow::name() const {
  // Each getter takes its own ScriptState, so a window that is gone gives an empty or false value,
  // not an error.
  ScriptState s = ShellScripting::state();
  const auto* w = s.window(id_);
  return w ? w->title : std::string();
}

// Indexes are 1-based; 0 means the window isn't in the ordered list.
int64_t VeltoScriptWindow::orderedIndex() const {
  ScriptState s = ShellScripting::state();
  auto ordered = s.ordered(ShellScripting::frontToBackWindowIds());
  for (size_t i = 0; i < ordered.size(); ++i)
    if (ordered[i]->id == id_) return static_cast<int64_t>(i + 1);
  return 0;
}

bool VeltoScriptWindow::incognito() const {
  ScriptState s = ShellScripting::state();
  const auto* w = s.window(id_);
  return w && w->incognito;
}

std::vector<VeltoScriptTab> VeltoScriptWindow::appleScriptTabs() const {
  ScriptState s = ShellScripting::state();
  std::vector<VeltoScriptTab> out;
  if (const auto* w = s.window(id_))
    for (const auto& t : w->tabs) out.emplace_back(t.id);
  return out;
}

std::optional<VeltoScriptTab> VeltoScriptWindow::valueInAppleScriptTabsWithUniqueID(const std::string& id) const {
  ScriptState s = ShellScripting::state();
  // A tab is found only among this window's tabs; an id from another window gives nullopt.
  if (const auto* w = s.window(id_))
    for (const auto& t : w->tabs)
      if (t.id == id) return VeltoScriptTab(id);
  return std::nullopt;
}

std::optional<VeltoScriptTab> VeltoScriptWindow::activeTab() const {
  ScriptState s = ShellScripting::state();
  const auto* w = s.window(id_);
  if (!w || !w->activeTabId) return std::nullopt;
  return VeltoScriptTab(*w->activeTabId);
}

std::string VeltoScriptWindow::URL() const {
  ScriptState s = ShellScripting::state();
  const auto* w = s.window(id_);
  if (!w || !w->activeTabId) return "";
  for (const auto& t : w->tabs)
    if (t.id == *w->activeTabId) return t.url;
  return "";
}

std::optional<VeltoScriptProfile> VeltoScriptWindow::activeProfile() const {
  ScriptState s = ShellScripting::state();
  const auto* w = s.window(id_);
  // A private window reports no profile.
  if (!w || w->incognito) return std::nullopt;
  return VeltoScriptProfile(w->profileId);
}

// The active tab's 1-based position; 0 when there is none or it isn't in the tab list.
int64_t VeltoScriptWindow::activeTabIndex() const {
  ScriptState s = ShellScripting::state();
  const auto* w = s.window(id_);
  if (!w || !w->activeTabId) return 0;
  for (size_t i = 0; i < w->tabs.size(); ++i)
    if (w->tabs[i].id == *w->activeTabId) return static_cast<int64_t>(i + 1);
  return 0;
}

// The index is sent as given; what it selects is left to the receiver of the command.
void VeltoScriptWindow::setActiveTabIndex(int64_t index) const {
  Value::Object c = command("setActiveTabIndex");
  c.set("windowId", id_);
  c.set("index", index);
  send(std::move(c));
}

// These read the native window from WindowManager, not the scripting state.
bool VeltoScriptWindow::isVisible() const {
  auto w = nativeWindow(id_);
  return w && w->isVisible();
}

bool VeltoScriptWindow::isMiniaturized() const {
  auto w = nativeWindow(id_);
  return w && w->isMiniaturized();
}

void VeltoScriptWindow::setIsMiniaturized(bool miniaturized) const {
  auto w = nativeWindow(id_);
  if (!w) return;
  if (miniaturized) {
    w->miniaturize(nullptr);
  } else {
    w->deminiaturize(nullptr);
  }
}

bool VeltoScriptWindow::isZoomed() const {
  auto w = nativeWindow(id_);
  return w && w->isZoomed();
}

// zoom toggles, so it is called only when the current state differs from the one wanted.
void VeltoScriptWindow::setIsZoomed(bool zoomed) const {
  auto w = nativeWindow(id_);
  if (w && w->isZoomed() != zoomed) w->zoom(nullptr);
}

void VeltoScriptWindow::handleCloseScriptCommand() const {
  Value::Object c = command("closeWindow");
  c.set("windowId", id_);
  send(std::move(c));
}

// A tab's specifier nests under its window's, found by searching the state for the tab; a tab that
// is gone has none.
std::optional<ObjectSpecifier> VeltoScriptTab::objectSpecifier() const {
  ScriptState s = ShellScripting::state();
  auto found = s.tab(id_);
  if (!found) return std::nullopt;
  auto window = std::make_shared<ObjectSpecifier>(applicationChild("appleScriptWindows", found->first->id));
  return ObjectSpecifier{window, "appleScriptTabs", id_};
}

std::string VeltoScriptTab::title() const {
  ScriptState s = ShellScripting::state();
  auto found = s.tab(id_);
  return found ? found->second->title : std::string();
}

bool VeltoScriptTab::loading() const {
  ScriptState s = ShellScripting::state();
  auto found = s.tab(id_);
  return found && found->second->loading;
}

bool VeltoScriptTab::isPinned() const {
  ScriptState s = ShellScripting::state();
  auto found = s.tab(id_);
  return found && found->second->pinned;
}

// Focused means the active tab of its own window, whichever window is in front.
bool VeltoScriptTab::isFocused() const {
  ScriptState s = ShellScripting::state();
  auto found = s.tab(id_);
  return found && found->first->activeTabId == id_;
}

std::string VeltoScriptTab::URL() const {
  ScriptState s = ShellScripting::state();
  auto found = s.tab(id_);
  return found ? found->second->url : std::string();
}

void VeltoScriptTab::setURL(const std::string& url) const {
  Value::Object c = tabCommand("setURL", id_);
  c.set("url", url);
  send(std::move(c));
}

void VeltoScriptTab::handleCloseScriptCommand() const { send(tabCommand("closeTab", id_)); }
void VeltoScriptTab::handleReloadScriptCommand() const { send(tabCommand("reload", id_)); }
void VeltoScriptTab::handleGoBackScriptCommand() const { send(tabCommand("back", id_)); }
void VeltoScriptTab::handleGoForwardScriptCommand() const { send(tabCommand("forward", id_)); }
void VeltoScriptTab::handleFocusScriptCommand() const { send(tabCommand("focusTab", id_)); }

// Without a string "javascript" argument the error goes on the current command and nothing is
// sent.
void VeltoScriptTab::handleExecuteScriptCommand() const {
  scripting::ScriptCommand* current = scripting::ScriptCommand::current();
  const Value* code = current ? current->evaluatedArguments().find("javascript") : nullptr;
  if (!code || !code->isString()) {
    if (current) current->setScriptError(-10000, "Missing the \u201cjavascript\u201d parameter.");
    return;
  }
  Value::Object c = tabCommand("execute", id_);
  c.set("code", code->asString());
  // Only a string "value" in the reply becomes the script's result; anything else gives an empty
  // string.
  ShellScripting::perform(std::move(c), [](const Value::Object& reply) -> ScriptResult {
    const Value* value = reply.find("value");
    return value && value->isString() ? value->asString() : std::string();
  });
}

// Profiles keep the state's order, the same order orderedIndex counts from 1.
std::vector<VeltoScriptProfile> VeltoScriptProfile::all() {
  ScriptState s = ShellScripting::state();
  std::vector<VeltoScriptProfile> out;
  for (const auto& p : s.profiles) out.emplace_back(p.id);
  return out;
}

ObjectSpecifier VeltoScriptProfile::objectSpecifier() const { return applicationChild("appleScriptProfiles", id_); }

std::string VeltoScriptProfile::name() const {
  ScriptState s = ShellScripting::state();
  for (const auto& p : s.profiles)
    if (p.id == id_) return p.name;
  return "";
}

int64_t VeltoScriptProfile::orderedIndex() const {
  ScriptState s = ShellScripting::state();
  for (size_t i = 0; i < s.profiles.size(); ++i)
    if (s.profiles[i].id == id_) return static_cast<int64_t>(i + 1);
  return 0;
}

// Tabs of every window on this profile, windows front to back and tabs in each window's order.
std::vector<VeltoScriptTab> VeltoScriptProfile::appleScriptTabs() const {
  ScriptState s = ShellScripting::state();
  std::vector<VeltoScriptTab> out;
  for (const auto* w : s.ordered(ShellScripting::frontToBackWindowIds()))
    if (w->profileId == id_)
      for (const auto& t : w->tabs) out.emplace_back(t.id);
  return out;
}

void VeltoScriptProfile::handleFocusScriptCommand() const {
  Value::Object c = command("focusProfile");
  c.set("profileId", id_);
  send(std::move(c));
}

namespace VeltoScriptCreateCommand {

// A URL that isn't a string is dropped instead of failing the command.
void perform(scripting::CreateCommand& make) {
  const Value::Object& properties = make.resolvedKeyDictionary();
  const Value* url = properties.find("URL");
  std::optional<std::string> address;
  if (url && url->isString()) address = url->asString();
  const std::string& className = make.createdClassName();
  if (className == "window") {
    Value::Object c = command("newWindow");
    const Value* incognito = properties.find("incognito");
    // Only a boolean true makes a private window; absence or any other value makes a normal one.
    c.set("incognito", incognito && incognito->isBool() && incognito->asBool());
    if (address) c.set("url", *address);
    // The make command's profile property arrives as the profile's specifier.
    const Value* profile = properties.find("activeProfile");
    // The profile is used only when the specifier's key is "appleScriptProfiles" and its uniqueID
    // a string; otherwise no profileId is sent.
    if (profile && profile->isObject()) {
      const Value* key = profile->asObject().find("key");
      const Value* id = profile->asObject().find("uniqueID");
      if (key && key->isString() && key->asString() == "appleScriptProfiles" && id && id->isString())
        c.set("profileId", id->asString());
    }
    ShellScripting::perform(std::move(c), [](const Value::Object& reply) -> ScriptResult {
      const Value* id = reply.find("windowId");
      if (id && id->isString()) return applicationChild("appleScriptWindows", id->asString());
      return {};
    });
    return;
  }
  if (className == "tab") {
    Value::Object c = command("newTab");
    if (address) c.set("url", *address);
    std::optional<std::string> window;
    const auto& location = make.location();
    // A location inside a VeltoScriptWindow names the window; otherwise the first window from
    // ordered is used, and with no windows "windowId" is left out.
    if (location && location->containerClass == "VeltoScriptWindow") {
      window = location->containerID;
    } else {
      auto ordered = VeltoScriptWindow::ordered();
      if (!ordered.empty()) window = ordered.front().uniqueID();
    }
    if (window) c.set("windowId", *window);
    // The index is sent only when it is zero or above.
    if (location && location->insertionIndex >= 0) c.set("index", location->insertionIndex);
    ShellScripting::perform(std::move(c), [](const Value::Object& reply) -> ScriptResult {
      const Value* id = reply.find("tabId");
      if (!id || !id->isString()) return {};
      // The specifier exists only once the new tab is in the state; otherwise the script gets an
      // empty result.
      if (auto specifier = VeltoScriptTab(id->asString()).objectSpecifier()) return *specifier;
      return {};
    });
    return;
  }
  // Every other class name fails with error -10000 and a message naming that class.
  make.setScriptError(-10000, "Velto can't make a new " + className + ".");
}

}  // namespace VeltoScriptCreateCommand
