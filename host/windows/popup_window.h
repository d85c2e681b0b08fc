// Popup windows: a page's script popup gets a plain native window of its own with its own engine
// window, placed from the requested window features, showing the popup's tab under a 28-point
// origin strip. The popup is the engine window's and the tab's delegate: it keeps title and strip
// current, routes tabs the popup opens, handles reserved keys, asks site permissions as sheets
// one at a time, hands password prompts to a page view of the profile, reports protected media it
// can't play and closes itself when its tab goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/panels.h"
#include "platform/appkit/window.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/object.h"

class VeltoWebView;
class VeltoPopupOriginStrip;

class VeltoPopupWindow : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // Made, sized and placed, not shown; null when the engine window has no AppKit window.
  static std::shared_ptr<VeltoPopupWindow> make(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& opener);
  VeltoPopupWindow();
  ~VeltoPopupWindow() override;

  // The open popup windows.
  static std::vector<std::shared_ptr<VeltoPopupWindow>> all();
  // Forgets every popup window and prompt source (their windows are closed first).
  static void resetForTesting();

  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }
  const engine::TabRef& tab() const { return tab_; }
  std::shared_ptr<VeltoPopupOriginStrip> strip() const { return strip_; }
  void placeWithFeatures(const velto::Value& features);
  void takeTab();
  void showTab();
  void closeIfNeverGivenTab();
  void updateTitle();
  void updateOrigin();
  std::shared_ptr<VeltoWebView> promptHost() const;

  // Permission requests asked as sheets, one at a time.
  void askPermission(const velto::Value& request);
  void showNextPermission();
  void permissionAnswered(const std::string& id, long response);
  bool dropPermission(const std::string& id);
  const velto::Value& shownPermission() const { return shownPermission_; }
  size_t waitingPermissions() const { return permissionQueue_.size(); }

 private:
  void windowWillClose();
  void didInsertTab(const engine::TabRef& tab, const std::string& disposition);
  bool preHandleKeyEvent(const appkit::EventRef& event);
  void passwordPrompt(const velto::Value& prompt, const engine::TabRef& tab);
  void pageMessage(const std::string& kind, const std::string& json);
  void close();
  std::weak_ptr<VeltoPopupWindow> weakSelf();

  engine::EngineWindowRef coreWindow_;
  engine::TabRef tab_;
  std::weak_ptr<VeltoWebView> opener_;
  std::shared_ptr<VeltoPopupOriginStrip> strip_;
  foundation::NotificationCenter::ObserverToken closeObserver_ = 0;
  bool adopting_ = false, showInactive_ = false, shown_ = false;
  std::vector<velto::Value> permissionQueue_;
  velto::Value shownPermission_;
  std::shared_ptr<appkit::NSAlert> permissionAlert_;
};

namespace velto_host {

// Opens a popup window for the tab the opener's page opened (a tab of the opener when it opens
// popups as tabs).
void OpenPopupWindow(const engine::TabRef& tab, const std::shared_ptr<VeltoWebView>& opener);
// A popup window without a tab yet, for a browser the engine makes; its engine window, or null.
engine::EngineWindowRef PopupWindowForChromeBrowser(const engine::ProfileRef& profile);
void ChromeMakesAppWindow(const engine::ProfileRef& profile);
long PopupWindowCount();
bool AskPermissionInPopupWindow(const engine::TabRef& tab, const velto::Value& request);
void DropPopupWindowPermission(const std::string& id);
// The tab an answer to the view's password prompt applies to: the popup tab the prompt came from
// (once), else the view's own.
void NotePasswordPromptSource(VeltoWebView& view, const engine::TabRef& tab);
engine::TabRef PasswordPromptTab(VeltoWebView& view, const engine::TabRef& own);
engine::TabRef PasswordPromptTab(VeltoWebView& view);

}  // namespace velto_host

namespace velto_window {

// Whether an engine app window about to be made joins its profile's full-screen space.
bool AppWindowJoinsFullScreenSpace();
// The collection behaviour without the full-screen primary and auxiliary bits, plus auxiliary:
// the window shows over a full-screen space.
uint64_t AuxiliaryInFullScreen(uint64_t behavior);
// The permission sheet's message for a request's origin and permission names.
std::string PermissionMessage(const velto::Value& request);
// The family of a protected-media key system, and whether the URL is a listed streaming site.
std::string ProtectedMediaFamily(const std::string& keySystem);
bool ListedStreamingSite(const std::string& url);

}  // namespace velto_window
