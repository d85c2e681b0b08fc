/*
 * Keeps the registry of managed windows by id, with lookups by id, by window pointer and through
 * the app's key or main window. One instance is shared; resetForTesting empties it and puts a new
 * one in its place, and each notification handler first checks that its own instance is still
 * current. On construction it reads the last saved window frame from user defaults and listens for
 * the app becoming active. Per-window observer tokens are grouped by window so that stopObserving
 * or a reset can remove them together.
 */
#include "shell/windows/window_manager.h"

#include "host/windows/chrome_window_host.h"
#include "platform/appkit/application.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "shell/windows/full_screen_restore.h"
#include "shell/windows/leaving_over_pip.h"
#include "shell/windows/link_activation_order.h"
#include "shell/windows/riredo_landing_fit.h"

namespace {

constexpr const char* kLastFrameKey = "VeltoLastWindowFrame";
constexpr const char* kOlderFrameKey = "NSWindow Frame BrowserWindow";

// A raw pointer rather than a static object, so that a reset can leave the old instance alive and
// put a fresh one here.
WindowManager*& instance() {
  static WindowManager* manager = nullptr;
  return manager;
}

}  // namespace

WindowManager& WindowManager::shared() {
  if (!instance()) instance() = new WindowManager();
  return *instance();
}

void WindowManager::resetForTesting() {
  if (!instance()) return;
  WindowManager* old = instance();
  // Only the per-window observers are removed here; the app-active observer is made harmless by
  // the instance check in its handler.
  for (auto& [window, tokens] : old->observations_)
    for (uint64_t token : tokens) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  old->observations_.clear();
  old->managed_.clear();
  old->landingFits_.clear();
  instance() = nullptr;
  // The old registry's own observers stay registered; it lives on, empty, so that they find
  // nothing to do.
  instance() = new WindowManager();
}

WindowManager::WindowManager()
    : linkActivation_(std::make_unique<LinkActivationOrder>()), leaving_(std::make_unique<LeavingOverPiP>()) {
  auto& defaults = foundation::UserDefaults::standard();
  std::optional<std::string> last = defaults.stringForKey(kLastFrameKey);
  // Falls back to the older key when the newer one is missing or empty; if both are empty,
  // lastFrame_ stays unset.
  if (!last || last->empty()) last = defaults.stringForKey(kOlderFrameKey);
  if (last && !last->empty()) lastFrame_ = last;
  WindowManager* self = this;
  foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSApplicationDidBecomeActiveNotification, nullptr, [self](const foundation::Notification&) {
        // After a reset this handler still fires for the old instance but does nothing.
        if (instance() == self) self->appDidBecomeActive();
      });
}

appkit::WindowRef WindowManager::window(const std::string& id) const {
  auto found = managed_.find(id);
  return found == managed_.end() ? nullptr : found->second->window;
}

ManagedWindowRef WindowManager::record(const std::string& id) const {
  auto found = managed_.find(id);
  return found == managed_.end() ? nullptr : found->second;
}

// Linear search over every record, comparing raw window pointers; a null or unmanaged window gives
// null.
ManagedWindowRef WindowManager::recordOf(const appkit::NSWindow* window) const {
  if (!window) return nullptr;
  for (const auto& [id, record] : managed_)
    if (record->window.get() == window) return record;
  return nullptr;
}

std::optional<WindowKind> WindowManager::kind(const appkit::WindowRef& window) const {
  auto record = recordOf(window.get());
  if (!record) return std::nullopt;
  return record->kind;
}

bool WindowManager::isFullScreen(const std::string& id) const {
  auto r = record(id);
  return r && r->isFullScreen;
}

void WindowManager::whenRevealed(const std::string& id, std::function<void()> callback) {
  auto r = record(id);
  if (!r) {
    if (callback) callback();
    return;
  }
  r->whenRevealed(std::move(callback));
}

std::optional<WindowKind> WindowManager::keyWindowKind() const {
  auto& app = appkit::NSApplication::shared();
  // The key window wins; a key window outside the registry falls through to the main window.
  if (auto k = kind(app.keyWindow())) return k;
  return kind(app.mainWindow());
}

appkit::WindowRef WindowManager::keyBrowserWindow() const {
  auto& app = appkit::NSApplication::shared();
  if (auto key = app.keyWindow(); key && recordOf(key.get())) return key;
  if (auto main = app.mainWindow(); main && recordOf(main.get())) return main;
  return nullptr;
}

bool WindowManager::anyIncognitoWindow() const {
  for (const auto& [id, record] : managed_)
    if (record->incognito) return true;
  return false;
}

appkit::WindowRef WindowManager::closableWindow() const {
  auto& app = appkit::NSApplication::shared();
  // Checks only the style mask, so a key or main window outside the registry can be returned too.
  for (const auto& w : {app.keyWindow(), app.mainWindow()})
    if (w && (w->styleMask() & appkit::NSWindowStyleMask::closable)) return w;
  return nullptr;
}

std::vector<std::string> WindowManager::ids() const {
  std::vector<std::string> all;
  for (const auto& [id, record] : managed_) all.push_back(id);
  return all;
}

void WindowManager::identify(const appkit::WindowRef& window, const std::string& id, WindowKind kind) {
  // Only browser windows are tagged, e.g. id "w1" becomes "veltoBrowserWindow_w1".
  if (window && kind == WindowKind::browser) window->setAssociated(accessibilityIdentifierKey(), "veltoBrowserWindow_" + id);
}

const void* WindowManager::accessibilityIdentifierKey() {
  // The address of this static byte is a unique association key; its value is never read.
  static const char key = 0;
  return &key;
}

std::string WindowManager::accessibilityIdentifier(const appkit::WindowRef& window) {
  // Gives an empty string for a null window or one never tagged.
  return window ? window->associatedOr<std::string>(accessibilityIdentifierKey(), std::string()) : std::string();
}

void WindowManager::relayoutRoot(const appkit::WindowRef& window) {
  if (!window) return;
  // Prefers the chrome host's root view and falls back to the content view; only the root and its
  // direct subviews are marked before the whole subtree is laid out.
  appkit::ViewRef root = VeltoChromeWindowHost::rootViewOfWindow(window);
  if (!root) root = window->contentView();
  if (!root) return;
  root->setNeedsLayout(true);
  for (const auto& subview : root->subviews()) subview->setNeedsLayout(true);
  root->layoutSubtreeIfNeeded();
}

FullScreenRestore& WindowManager::fullScreenRestore() {
  // Made lazily on first use, bound to this registry.
  if (!fullScreen_) fullScreen_ = std::make_unique<FullScreenRestore>(*this);
  return *fullScreen_;
}

LinkActivationOrder& WindowManager::linkActivation() { return *linkActivation_; }
LeavingOverPiP& WindowManager::leaving() { return *leaving_; }

void WindowManager::observe(const appkit::WindowRef& window, const char* name,
                            std::function<void(const appkit::WindowRef&)> handler) {
  std::weak_ptr<appkit::NSWindow> weak = window;
  WindowManager* self = this;
  uint64_t token = foundation::NotificationCenter::defaultCenter().addObserver(
      name, static_cast<const runtime::Object*>(window.get()), [self, weak, handler](const foundation::Notification&) {
        if (instance() != self) return;
        if (auto w = weak.lock()) handler(w);
      });
  // Tokens are keyed by the raw window pointer, and stopObserving with that same pointer removes
  // them all at once.
  observations_[window.get()].push_back(token);
}

void WindowManager::stopObserving(const appkit::NSWindow* window) {
  auto found = observations_.find(window);
  if (found == observations_.end()) return;
  for (uint64_t token : found->second) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  observations_.erase(found);
}

void WindowManager::observeDelegateNotifications(const appkit::WindowRef& window) {
  // Becoming key and being about to close are routed to the registry's own handlers through
  // notifications tied to this window.
  observe(window, appkit::NSWindowDidBecomeKeyNotification, [this](const appkit::WindowRef& w) { windowDidBecomeKey(w); });
  observe(window, appkit::NSWindowWillCloseNotification, [this](const appkit::WindowRef& w) { windowWillClose(w); });
}
