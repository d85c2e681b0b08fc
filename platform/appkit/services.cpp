// Pasteboards, the workspace, panels and alerts, and the user's part for tests.
#include <algorithm>
#include <map>

#include "platform/appkit/application.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace appkit {

using runtime::Class;
using runtime::Object;

void resetPointerForTesting();
void setNextPopUpPick(const MenuItemRef& item);
void resetPopUpPicks();

// ---- NSPasteboard

namespace {
std::mutex gBoardsLock;
std::map<std::string, std::unique_ptr<NSPasteboard>>& boards() {
  static auto* map = new std::map<std::string, std::unique_ptr<NSPasteboard>>();
  return *map;
}
}  // namespace

NSPasteboard& NSPasteboard::generalPasteboard() { return withName("Apple CFPasteboard general"); }

NSPasteboard& NSPasteboard::withName(const std::string& name) {
  std::lock_guard<std::mutex> guard(gBoardsLock);
  auto& slot = boards()[name];
  if (!slot) slot = std::make_unique<NSPasteboard>();
  return *slot;
}

long NSPasteboard::clearContents() {
  std::lock_guard<std::mutex> guard(lock_);
  contents_.clear();
  return ++changeCount_;
}

long NSPasteboard::changeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return changeCount_;
}

bool NSPasteboard::setString(const std::string& text, const std::string& type) { return setData(text, type); }

bool NSPasteboard::setData(const std::string& bytes, const std::string& type) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [t, value] : contents_) {
    if (t == type) {
      value = bytes;
      return true;
    }
  }
  contents_.emplace_back(type, bytes);
  return true;
}

std::optional<std::string> NSPasteboard::stringForType(const std::string& type) const { return dataForType(type); }

std::optional<std::string> NSPasteboard::dataForType(const std::string& type) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [t, value] : contents_) {
    if (t == type) return value;
  }
  return std::nullopt;
}

std::vector<std::string> NSPasteboard::types() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> list;
  for (const auto& [t, value] : contents_) list.push_back(t);
  return list;
}

// ---- NSWorkspace

namespace {
std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}
}  // namespace

NSWorkspace& NSWorkspace::shared() {
  static NSWorkspace* workspace = new NSWorkspace();
  return *workspace;
}

NSWorkspace::NSWorkspace() { resetForTesting(); }

bool NSWorkspace::openURL(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty() || (scheme != "file" && !URLForApplicationToOpenURL(url))) return false;
  std::lock_guard<std::mutex> guard(lock_);
  opened_.push_back(url);
  return true;
}

bool NSWorkspace::openFile(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  return openURL("file://" + path);
}

std::optional<std::string> NSWorkspace::URLForApplicationToOpenURL(const std::string& url) const {
  std::string scheme = schemeOf(url);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = defaults_.find(scheme);
  if (found == defaults_.end()) return std::nullopt;
  return found->second;
}

void NSWorkspace::setDefaultApplication(const std::string& scheme, const std::string& applicationPath) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string key = scheme;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (applicationPath.empty()) defaults_.erase(key); else defaults_[key] = applicationPath;
}

std::vector<std::string> NSWorkspace::openedURLs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return opened_;
}

void NSWorkspace::resetForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  opened_.clear();
  defaults_ = {{"http", "/Applications/Safari.app"}, {"https", "/Applications/Safari.app"},
               {"mailto", "/Applications/Mail.app"}};
}

// ---- Panels and alerts

namespace {
std::mutex gModalLock;
std::vector<PanelAnswer> gAnswers;
std::vector<std::weak_ptr<Modal>> gShown;
std::vector<std::shared_ptr<Modal>> gPending;  // begun and unanswered; kept alive until answered

std::optional<PanelAnswer> takeAnswer(const std::shared_ptr<Modal>& modal) {
  std::lock_guard<std::mutex> guard(gModalLock);
  gShown.push_back(modal);
  if (gAnswers.empty()) return std::nullopt;
  PanelAnswer answer = std::move(gAnswers.front());
  gAnswers.erase(gAnswers.begin());
  return answer;
}
}  // namespace

struct ModalAccess {
  static void begin(Modal& m, const WindowRef& sheet, std::function<void(long)> done) {
    auto self = std::static_pointer_cast<Modal>(m.shared_from_this());
    m.sheetWindow_ = sheet;
    m.pending_ = std::move(done);
    if (auto answer = takeAnswer(self)) {
      m.take(*answer);
      long response = answer->response;
      dispatch::Queue::main().async([self, response] { self->answer(response); });
      // answer() above settles it; until then it counts as showing.
      std::lock_guard<std::mutex> guard(gModalLock);
      gPending.push_back(self);
      return;
    }
    std::lock_guard<std::mutex> guard(gModalLock);
    gPending.push_back(self);
  }
  static long run(Modal& m) {
    auto self = std::static_pointer_cast<Modal>(m.shared_from_this());
    auto answer = takeAnswer(self);
    // A modal nobody answers can't block a headless run: it counts as cancelled.
    if (!answer) return NSModalResponseCancel;
    m.take(*answer);
    return answer->response;
  }
};

void Modal::defineModalMethods(Class& c) {
  c.method(sel::runModal, [](Object& o) { return ModalAccess::run(static_cast<Modal&>(o)); });
  c.method(sel::beginWithCompletionHandler, [](Object& o, std::function<void(long)> done) {
    ModalAccess::begin(static_cast<Modal&>(o), nullptr, std::move(done));
  });
  c.method(sel::beginSheetModalForWindow, [](Object& o, const WindowRef& window, std::function<void(long)> done) {
    ModalAccess::begin(static_cast<Modal&>(o), window, std::move(done));
  });
}

void Modal::answer(long response) {
  auto done = std::move(pending_);
  pending_ = nullptr;
  auto self = std::static_pointer_cast<Modal>(shared_from_this());
  {
    std::lock_guard<std::mutex> guard(gModalLock);
    std::erase(gPending, self);
  }
  if (done) done(response);  // once: a second answer finds nothing pending
}

Class& NSSavePanel::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSSavePanel", &Object::rootClass());
    defineModalMethods(c);
    return c;
  }();
  return cls;
}

std::shared_ptr<NSSavePanel> NSSavePanel::savePanel() { return std::make_shared<NSSavePanel>(); }

void NSSavePanel::take(const PanelAnswer& answer) {
  if (answer.response == NSModalResponseOK && !answer.urls.empty()) URL = answer.urls.front();
}

Class& NSOpenPanel::runtimeClass() {
  static Class& cls = Class::named("NSOpenPanel", &NSSavePanel::runtimeClass());
  return cls;
}

std::shared_ptr<NSOpenPanel> NSOpenPanel::openPanel() { return std::make_shared<NSOpenPanel>(); }

void NSOpenPanel::take(const PanelAnswer& answer) {
  NSSavePanel::take(answer);
  if (answer.response != NSModalResponseOK) return;
  URLs = answer.urls;
  if (!allowsMultipleSelection && URLs.size() > 1) URLs.resize(1);
}

Class& NSAlert::runtimeClass() {
  static Class& cls = [] () -> Class& {
    Class& c = Class::named("NSAlert", &Object::rootClass());
    defineModalMethods(c);
    return c;
  }();
  return cls;
}

void NSAlert::take(const PanelAnswer& answer) {
  if (showsSuppressionButton) suppressed = answer.suppress;
}

// ---- The user's part

namespace testing {

namespace {
double now() { return static_cast<double>(foundation::Clock::now().time_since_epoch().count()) / 1e9; }
}  // namespace

void pressKey(const std::string& characters, uint64_t modifiers, uint16_t keyCode) {
  auto& app = NSApplication::shared();
  auto key = app.keyWindow();
  long number = key ? key->windowNumber() : 0;
  NSEvent::KeyFields fields{characters, characters, keyCode, false};
  app.postEvent(NSEvent::keyEvent(NSEventType::keyDown, {}, modifiers, now(), number, fields));
  app.postEvent(NSEvent::keyEvent(NSEventType::keyUp, {}, modifiers, now(), number, fields));
}

void click(const WindowRef& window, NSPoint p, uint64_t modifiers, long clickCount) {
  auto& app = NSApplication::shared();
  long number = window ? window->windowNumber() : 0;
  app.postEvent(NSEvent::mouseEvent(NSEventType::leftMouseDown, p, modifiers, now(), number, clickCount));
  app.postEvent(NSEvent::mouseEvent(NSEventType::leftMouseUp, p, modifiers, now(), number, clickCount));
}

void rightClick(const WindowRef& window, NSPoint p, uint64_t modifiers) {
  auto& app = NSApplication::shared();
  long number = window ? window->windowNumber() : 0;
  app.postEvent(NSEvent::mouseEvent(NSEventType::rightMouseDown, p, modifiers, now(), number, 1));
  app.postEvent(NSEvent::mouseEvent(NSEventType::rightMouseUp, p, modifiers, now(), number, 1));
}

void scroll(const WindowRef& window, NSPoint p, double dx, double dy, bool precise) {
  long number = window ? window->windowNumber() : 0;
  NSApplication::shared().postEvent(NSEvent::scrollEvent(p, 0, now(), number, {dx, dy, precise}));
}

bool chooseMenuItem(const MenuItemRef& item) {
  if (!item) return false;
  if (auto menu = item->menu()) menu->update();
  if (!item->enabled || item->hidden || item->isSeparatorItem()) return false;
  return NSMenu::performAction(item);
}

MenuItemRef mainMenuItem(const std::vector<std::string>& titlePath) {
  MenuRef menu = NSApplication::shared().mainMenu();
  MenuItemRef item;
  for (const auto& title : titlePath) {
    if (!menu) return nullptr;
    item = menu->itemWithTitle(title);
    if (!item) {
      // Top-level items are often titled by their submenu.
      for (const auto& candidate : menu->items()) {
        if (candidate->submenu() && candidate->submenu()->title == title) item = candidate;
      }
    }
    if (!item) return nullptr;
    menu = item->submenu();
  }
  return item;
}

void answerNextModal(PanelAnswer answer) {
  std::lock_guard<std::mutex> guard(gModalLock);
  gAnswers.push_back(std::move(answer));
}

std::vector<std::shared_ptr<Modal>> modalsShown() {
  std::lock_guard<std::mutex> guard(gModalLock);
  std::vector<std::shared_ptr<Modal>> list;
  for (const auto& m : gShown) {
    if (auto l = m.lock()) list.push_back(l);
  }
  return list;
}

std::vector<std::shared_ptr<Modal>> pendingModals() {
  std::lock_guard<std::mutex> guard(gModalLock);
  std::vector<std::shared_ptr<Modal>> list;
  for (const auto& m : gPending) {
    if (m->isShowing()) list.push_back(m);
  }
  return list;
}

void pickNextPopUpItem(const MenuItemRef& item) { setNextPopUpPick(item); }

void reset() {
  NSApplication::resetForTesting();
  NSScreen::resetScreens();
  {
    // Boards stay (callers hold references); their contents go.
    std::lock_guard<std::mutex> guard(gBoardsLock);
    for (auto& [name, board] : boards()) board->clearContents();
  }
  NSWorkspace::shared().resetForTesting();
  {
    std::lock_guard<std::mutex> guard(gModalLock);
    gAnswers.clear();
    gShown.clear();
    gPending.clear();
  }
  resetPopUpPicks();
  resetPointerForTesting();
}

}  // namespace testing
}  // namespace appkit
