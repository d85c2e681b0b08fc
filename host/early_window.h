// The early window: while the engine starts and the UI loads, the window that was in front at the
// last quit is shown at once as a real engine browser window at its saved frame, painted with the
// saved backdrop and launch picture, with a cover (the card) where the launch tab's page sits. The
// UI claims it for the same app window id instead of making a new one, and the early pictures go
// once the UI's content appears; an unclaimed window is closed after 15 s.
// The page veils and the page's input block are in early_window_veils.h.
// Not built yet: the window's saved appearance (the window stand-in has none).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/launch_pictures.h"
#include "host/saved_session.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/engine/tab.h"
#include "platform/foundation/notification_center.h"

// One early window shown, from showing until it is forgotten.
struct VeltoEarlyShown {
  appkit::WindowRef window;
  std::string appWindow;
  std::string profile;
  appkit::ViewRef cover;
  appkit::ViewRef picture;
  appkit::ViewRef backdrop;
  std::weak_ptr<appkit::NSView> root;
  // The root's own "backgroundColor" (null for none), kept while it is cleared.
  velto::Value rootFill;
  bool rootFillCleared = false;
  engine::TabRef tab;
  std::string key;
  std::string expectedURL;
  appkit::NSRect pageRect;
  bool claimed = false;
  bool expired = false;
  bool shielded = false;
  engine::InputBlockRef inputBlock;  // while held, the page in the cover takes no input
  std::optional<foundation::NotificationCenter::ObserverToken> contentObserver;
  std::optional<foundation::NotificationCenter::ObserverToken> closeObserver;
};
using EarlyShownRef = std::shared_ptr<VeltoEarlyShown>;

class VeltoEarlyWindow {
 public:
  // Launch.
  static void setDataDirectory(const std::string& folder);
  static void prefetchForSession(const SavedSessionRef& session);
  static void discardPrefetch();
  static bool canShowWindow(const std::string& appWindowId, const SavedSessionRef& session);
  static bool showWindow(const std::string& appWindowId, const velto::Value& frame,
                         const std::optional<std::string>& display, const std::string& key,
                         const std::optional<std::string>& profile, const velto::Value::Object& backdrop);
  static bool showWindow(const std::string& appWindowId, const velto::Value& frame,
                         const std::optional<std::string>& display, const std::string& key,
                         const std::optional<std::string>& profile, const velto::Value::Object& backdrop,
                         const velto_early_window::PictureRef& picture);
  static void attachPage(const engine::TabRef& tab, const std::string& key);
  // The small floating window for a single link opened at launch, showing the link's tab; given
  // to the UI when it opens its small window for the same link mark.
  static bool showRiredoWindowForLink(const engine::TabRef& tab, const std::string& mark, const std::string& url,
                                      const velto::Value& frame, const std::string& profile,
                                      const velto::Value::Object& backdrop, const velto::Value::Object& settings,
                                      const std::string& like);
  static appkit::WindowRef claimRiredoWindowForLink(const std::string& mark, const std::optional<std::string>& profile);

  // Recording and forgetting launch files.
  static void noteLayoutChangeIn(const appkit::WindowRef& window);
  static void recordNow();
  // At termination: recordNow, unless the quit flow already recorded the launch files or forgot
  // them because the UI's documents weren't all written (a record then would bring back pictures
  // of a session that wasn't saved).
  static void recordAtTermination();
  static void forgetPicturesOfOtherScales();
  static void forgetPictures();
  static void forgetPicturesNow();

  // Hand-off to the UI.
  static appkit::WindowRef claimForAppWindow(const std::string& appWindowId, const std::optional<std::string>& profile);
  static appkit::ViewRef coverInWindow(const appkit::WindowRef& window);
  static void rootEmbedded(const appkit::ViewRef& root, const appkit::WindowRef& window);
  static bool takeDismissed(const std::string& appWindowId);
  static bool holdsPage(const engine::TabRef& tab);

  // What page views report about their pages (early_window_veils.cpp): the bar's URL or the
  // tab's URL changed, a document committed, a URL went to the UI in a navigation event, a page
  // view adopted the tab, the tab is closing or discarded, the launch tab navigated.
  static void pageShownURL(const engine::TabRef& tab, const std::optional<std::string>& shownURL);
  static void pageCommitted(const engine::TabRef& tab, const std::optional<std::string>& shownURL);
  static void pageEmitted(const engine::TabRef& tab, const std::optional<std::string>& url);
  static void pageMoved(const engine::TabRef& tab);
  static void dropPage(const engine::TabRef& tab);
  static void pageNavigated(const engine::TabRef& tab, const std::string& launchURL);
  // Whether the tab's page is veiled; focus asked for a veiled page is given when the veil lifts.
  static bool veils(const engine::TabRef& tab);
  static void requestFocus(const engine::TabRef& tab);
};

namespace velto_early_window {

std::vector<EarlyShownRef>& Shown();
EarlyShownRef ShownForWindow(const appkit::WindowRef& window);
appkit::ViewRef Cover(const appkit::ViewRef& hostView, const velto::Value::Object& layout, appkit::NSRect& pageRect);
void ApplyLights(const appkit::WindowRef& window, const velto::Value::Object& layout);
void Shield(const EarlyShownRef& record);
// Takes keyboard focus from the view's subtree; true when it had it.
bool ReleaseFocusFrom(const appkit::ViewRef& view);
void DropCover(const EarlyShownRef& record);
// Clears the root's background (and with a picture makes it see-through) so that the early
// pictures show through until they go.
void ClearRootFill(const EarlyShownRef& record, const appkit::ViewRef& root);
// Pictures away at once, the root's fill given back.
void DropPictures(const EarlyShownRef& record);
// Pictures away once the UI's own window backdrop covers the root, at most 1.5 s from now
// (longer only while a cover that was seen goes away again).
void HandOffPictures(const EarlyShownRef& record);
// The root shows the UI's window backdrop over all of itself.
bool Covered(const appkit::ViewRef& root);
void Forget(const EarlyShownRef& record);
void Abandon(const EarlyShownRef& record);
// Whether the tab shows the origin (scheme, host and port) of the expected URL: nothing of another
// origin committed, the page still blank or of that origin, and no certificate error on an https
// page (early_window_veils.cpp).
bool ShowsLaunchOrigin(const engine::TabRef& tab, const std::string& expectedURL);
extern std::string gLaunchURL;
extern bool gPictureCurrent;  // the saved picture still matches the session's window content
// The engine was asked to trim the memory of the launch after the last early window went.
extern bool gTrimScheduled;
// App window ids (and link keys) the user closed before the UI claimed them.
std::set<std::string>& Dismissed();

}  // namespace velto_early_window
