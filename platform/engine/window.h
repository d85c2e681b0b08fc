// An engine browser window: the app window the engine shows tabs in, with one ordered strip of
// tabs per profile (pins, an active tab), the profile it shows, and its host view, which takes the
// UI's root view and the pages. It carries an AppKit window (the engine's own window class unless
// the app answered one when the engine asked for a window); made from a content rectangle it may
// have none, and then it takes no tabs. The window tells its delegate (window_delegate.h) about
// every change as the engine makes it. Tab groups live in the engine's "vc_tabs_group" state.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/image.h"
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
  // Whether the AppKit window is one of the engine's frameless windows (its browser windows and
  // its floating picture-in-picture windows).
  static bool isChromeFramelessWindow(const appkit::WindowRef& window);
  // A picture of a window the engine draws itself (one of its own classes), as its pixels show
  // on screen: its view tree over the page's white. The completion runs on the main queue; any
  // other window, or one without a content view, answers none.
  static void copyPictureOfChromeWindow(const appkit::WindowRef& window,
                                        std::function<void(appkit::CGImageRef)> completion);
  // The class of the host view inside the window's content view.
  static runtime::Class& contentViewClass();

  ZozuvIzirWindow(ProfileRef profile, std::string type, appkit::WindowRef window);
  // A normal window made from a content rectangle, with no profile yet: its nsWindow is a new
  // engine window (null when the engine made none; engine::testing can ask for that).
  static EngineWindowRef make(appkit::NSRect contentRect);
  // The engine window that carries this AppKit window, or null.
  static EngineWindowRef forNSWindow(const appkit::WindowRef& window);
  // The view the app embedded in the host view of the window's engine window (null when none).
  static appkit::ViewRef embeddedRootOfWindow(const appkit::WindowRef& window);

  const ProfileRef& profile() const { return profile_; }
  // "normal", "popup" or "app".
  const std::string& type() const { return type_; }
  appkit::WindowRef nsWindow() const { return window_; }
  appkit::WindowRef window() const { return window_; }
  // Fills the content view; null without an AppKit window.
  appkit::ViewRef hostView() const { return hostView_; }
  bool isClosed() const { return closed_; }

  // The profile whose strip the window shows (the window's own profile until set).
  ProfileRef activeProfile() const;
  void setActiveProfile(const ProfileRef& profile);
  // Makes the profile's strip ready ahead of a switch.
  void prepareProfile(const ProfileRef& profile);
  std::vector<ProfileRef> preparedProfiles() const;

  std::vector<TabRef> tabs() const { return tabs_; }
  // The profile's tabs in strip order.
  std::vector<TabRef> tabsForProfile(const ProfileRef& profile) const;
  // The engine's id of the profile's strip in this window, or -1 when the profile has none.
  long chromeWindowIdForProfile(const ProfileRef& profile) const;
  TabRef activeTab() const { return active_.lock(); }
  // The active tab of the profile's strip.
  TabRef activeTabForProfile(const ProfileRef& profile) const;
  bool isPinned(const TabRef& tab) const { return pinned_.count(tab.get()) > 0; }

  // The engine puts a tab into the strip (didInsertTab with no opener and a foreground or
  // background disposition, then didActivateTab when it becomes active).
  void insertTab(const TabRef& tab, long index, bool activate);
  void insertTab(const TabRef& tab, long index, bool activate, const TabRef& opener, const std::string& disposition);
  void removeTab(const TabRef& tab);
  void activateTab(const TabRef& tab);

  // Whether the window takes a tab now: 0 refused, 1 yes, 2 not now (ask again on the next turn
  // of the main queue). adoptTab moves the tab in, at the end of its profile's strip, and answers
  // the same numbers.
  int canAdoptTab(const TabRef& tab) const;
  int adoptTab(const TabRef& tab);
  // New tabs at the end of the profile's strip (null when the window takes no tabs). A restored
  // tab comes from a saved navigation state (null when the state is unreadable); a duplicate
  // copies the source's history.
  TabRef openTab(const std::string& url, const ProfileRef& profile, bool foreground);
  TabRef restoreTab(const std::string& state, const ProfileRef& profile, bool foreground);
  TabRef duplicateTab(const TabRef& source, const ProfileRef& profile, bool foreground);
  // A tab for an extension's page (kind: the extension host), outside the strips; null for an
  // empty address.
  TabRef openExtensionView(const std::string& url, const ProfileRef& profile, const std::string& kind);
  // Moves a tab within its profile's strip (pinned tabs stay ahead of the others).
  void placeTab(const TabRef& tab, long index, bool pinned);

  // Internal windows are the engine's own and never listed for extensions.
  void setInternal(bool internal) { internal_ = internal; }
  bool internal() const { return internal_; }
  // A window that automation drives off screen.
  void setAutomation(bool automation) { automation_ = automation; }
  bool automation() const { return automation_; }
  void setActedFullScreen(bool acted) { actedFullScreen_ = acted; }
  bool actedFullScreen() const { return actedFullScreen_; }
  // Shows the window without making it key.
  void showInactive();
  // Asks the delegate (windowShouldClose); on yes closes every tab and the AppKit window, on no
  // tells windowDidCancelClose.
  void close();

  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

 private:
  friend class ZozuvIzirTab;
  friend struct WindowAccess;
  EngineWindowRef self();
  ProfileRef profile_;
  std::string type_;
  appkit::WindowRef window_;
  appkit::ViewRef hostView_;
  std::vector<TabRef> tabs_;
  std::weak_ptr<ZozuvIzirTab> active_;
  std::map<const ZozuvIzirProfile*, std::weak_ptr<ZozuvIzirTab>> activeByProfile_;
  std::set<const ZozuvIzirTab*> pinned_;
  mutable std::map<const ZozuvIzirProfile*, long> stripIds_;
  mutable std::map<long, std::string> stripPaths_;
  std::vector<std::weak_ptr<ZozuvIzirProfile>> prepared_;
  std::weak_ptr<ZozuvIzirProfile> activeProfile_;
  runtime::WeakId delegate_;
  bool internal_ = false;
  bool automation_ = false;
  bool actedFullScreen_ = false;
  bool closed_ = false;
};

}  // namespace engine
