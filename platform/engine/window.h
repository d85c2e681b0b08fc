// An engine browser window: the app window the engine shows a profile's tabs in, with its tab
// list and active tab. It carries an AppKit window (the engine's own window class unless the app
// answered one when the engine asked for a window).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/runtime/object.h"

namespace engine {

class ZozuvIzirWindow;
using EngineWindowRef = std::shared_ptr<ZozuvIzirWindow>;

class ZozuvIzirWindow : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // The engine's window classes, known to the app by name.
  static runtime::Class& nativeWindowClass();           // "NativeWidgetMacNSWindow"
  static runtime::Class& framelessNativeWindowClass();  // "NativeWidgetMacFramelessNSWindow"

  ZozuvIzirWindow(ProfileRef profile, std::string type, appkit::WindowRef window);

  const ProfileRef& profile() const { return profile_; }
  // "normal", "popup" or "app".
  const std::string& type() const { return type_; }
  appkit::WindowRef nsWindow() const { return window_; }

  std::vector<TabRef> tabs() const { return tabs_; }
  std::vector<TabRef> tabsForProfile(const ProfileRef& profile) const;
  TabRef activeTab() const { return active_.lock(); }
  void insertTab(const TabRef& tab, long index, bool activate);
  void removeTab(const TabRef& tab);
  void activateTab(const TabRef& tab);

  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

 private:
  ProfileRef profile_;
  std::string type_;
  appkit::WindowRef window_;
  std::vector<TabRef> tabs_;
  std::weak_ptr<ZozuvIzirTab> active_;
  runtime::WeakId delegate_;
};

}  // namespace engine
