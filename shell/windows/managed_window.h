// One window the UI opened, as the window registry keeps it: its app window id, kind and window,
// its full-screen and reveal state, the callbacks waiting for its reveal or its exit motion, and
// the observations of the UI's content in it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "shell/declared_records.h"

using shell::WindowKind;

// Browser and Riredo windows show pages; settings, import and intro are auxiliary.
inline bool isBrowser(WindowKind kind) { return kind == WindowKind::browser || kind == WindowKind::small; }
const char* rawValue(WindowKind kind);

class ManagedWindow : public std::enable_shared_from_this<ManagedWindow> {
 public:
  using Callback = std::function<void()>;

  ManagedWindow(std::string id, WindowKind kind, appkit::WindowRef window, bool incognito);
  ~ManagedWindow();

  const std::string id;
  const WindowKind kind;
  appkit::WindowRef window;
  bool isFullScreen = false;
  std::optional<std::string> display;
  bool contentShown = false;
  bool closingFromJS = false;
  bool summoned = false;
  const bool incognito;
  // Present while the exit motion runs: what to call once the window has gone.
  std::optional<std::vector<Callback>> exit;

  bool isWaiting() const { return waiting_; }
  // Alpha 0 and waiting (dropping callbacks that waited before) until revealed; `onTimeout` runs
  // `timeout` seconds later on the main queue while the record lives.
  void waitToReveal(std::optional<bool> entrance, double timeout,
                    std::function<void(const std::shared_ptr<ManagedWindow>&)> onTimeout);
  void whenRevealed(Callback callback);
  // Back to shown: answers the callbacks that waited, in order, and the entrance they were to get.
  std::pair<std::vector<Callback>, std::optional<bool>> takeReveal();

  // Calls `appeared` at each "RCTContentDidAppearNotification" the UI posts for the root view.
  void watchContent(const appkit::ViewRef& root,
                    std::function<void(const std::shared_ptr<ManagedWindow>&, const appkit::ViewRef&)> appeared);
  // Keeps the UI's root content view ("...RootContentView") of the container laid out to it.
  void keepContentSized(const appkit::ViewRef& container);
  void stopWatchingContent();
  bool keepsContentSized() const { return contentSizer_.has_value(); }

 private:
  bool waiting_ = false;
  std::vector<Callback> waitingCallbacks_;
  std::optional<bool> entrance_;
  std::optional<foundation::NotificationCenter::ObserverToken> contentObserver_;
  std::optional<foundation::NotificationCenter::ObserverToken> contentSizer_;
};
using ManagedWindowRef = std::shared_ptr<ManagedWindow>;
