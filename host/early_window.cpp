/*
 * Puts up windows at launch from a saved layout before the UI is running. showWindow makes a real
 * window for an app window id and frames it on its saved screen. It adds a backdrop view, a cover
 * view that later takes a tab's page, and a saved picture when one still matches, then lists the
 * record in Shown. attachPage moves a page into the cover. rootEmbedded clears the UI root's fill
 * until its content appears. claimForAppWindow hands the window to the UI, and Forget and Abandon
 * take records down. Pictures are released only once the UI's backdrop covers the root. The riredo
 * variant shows a link tab's page with a layout built from settings.
 */
#include "host/early_window.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "host/early_window_veils.h"
#include "host/engine_bridge.h"
#include "host/launch_layouts.h"
#include "host/windows/display_identity.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/traffic_lights.h"
#include "host/windows/interface_scale.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/screen.h"
#include "platform/engine/engine.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/dispatch.h"
#include "platform/runtime/class.h"

#include <deque>

using velto::Value;
using namespace velto_early_window;

namespace velto_early_window {

// Set by canShowWindow; attachPage shields a page that doesn't show this origin.
std::string gLaunchURL;
bool gPictureCurrent = false;
bool gTrimScheduled = false;
// Set only while showRiredoWindowForLink calls showWindow. showWindow then uses it in place of the
// saved layout and allows a window while others are shown.
std::optional<Value::Object> gRiredoLayout;
constexpr const char* kRiredoWindow = "velto.early.riredo-velto";

namespace {

// The visual effects' backdrop class, found by name at run time, so the early window needs no link to it.
constexpr runtime::Selector<runtime::Id(const Value&)> kBackdropMake{"make:"};

// A larger picture file is not read.
constexpr size_t kPictureFileLimit = 256 * 1024 * 1024;
// The hand-off looks for the UI's backdrop about once a frame, and waits this long at most.
constexpr auto kCoverPoll = std::chrono::milliseconds(16);
constexpr auto kCoverSettle = std::chrono::milliseconds(50);
// Seconds of media time that ReleaseOnceCovered waits for the UI's backdrop.
constexpr double kCoverDeadline = 1.5;
// Caps how many views Covered examines in one search.
constexpr size_t kCoverWalkLimit = 4000;

// A missing key gives the null value, so callers can compare it without checking.
const Value& member(const Value::Object& object, const char* key) {
  const Value* v = object.find(key);
  return v ? *v : Value::null();
}

void closeWindow(const appkit::WindowRef& window) { VeltoChromeWindowHost::closeWindow(window); }

constexpr const char* kSetBackgroundColor = "setBackgroundColor:";
constexpr const char* kSetKeepsHits = "setVeltoKeepsHitsWhileClear:";

void setKeepsHits(const appkit::ViewRef& root, bool keep) {
  if (root && root->respondsToSelector(kSetKeepsHits)) root->setValueForKey("veltoKeepsHitsWhileClear", Value(keep));
}

// Gives a root back the background and opacity it had before the pictures lay behind it.
void restoreRoot(const appkit::ViewRef& root, const Value& fill) {
  if (!root) return;
  root->setValueForKey("backgroundColor", fill);
  root->setAlphaValue(1);
  setKeepsHits(root, false);
}

// Actions are disabled so the removal isn't animated. The layer's contents are cleared before the
// view goes, which lets go of the image.
void ReleasePictures(const appkit::ViewRef& picture, const appkit::ViewRef& backdrop, const appkit::ViewRef& root,
                     const Value& fill) {
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  if (picture) {
    if (picture->layer()) picture->layer()->contents = nullptr;
    picture->removeFromSuperview();
  }
  if (backdrop) backdrop->removeFromSuperview();
  restoreRoot(root, fill);
  appkit::CATransaction::commit();
}

// What a hand-off holds until the pictures go: the pictures and fill strongly, the root weakly.
struct HandOff {
  appkit::ViewRef picture, backdrop;
  std::weak_ptr<appkit::NSView> root;
  Value fill;
  bool fillCleared = false;
  void release() { ReleasePictures(picture, backdrop, fillCleared ? root.lock() : nullptr, fill); }
};

// Checks every 16 ms until the root is covered, the root is gone or the deadline passes, then
// looks once more 50 ms later.
void ReleaseOnceCovered(std::shared_ptr<HandOff> handOff, double deadline) {
  dispatch::Queue::main().after(kCoverPoll, [handOff, deadline] {
    auto root = handOff->root.lock();
    bool covered = root && Covered(root);
    if (root && !covered && appkit::CACurrentMediaTime() < deadline) return ReleaseOnceCovered(handOff, deadline);
    bool hadRoot = root != nullptr;
    root.reset();
    // One more look a few frames on: a backdrop seen only for a moment (the UI laying out)
    // doesn't end the wait.
    dispatch::Queue::main().after(kCoverSettle, [handOff, deadline, hadRoot, covered] {
      auto again = handOff->root.lock();
      // The pictures are released if the root was never covered, is gone or is still covered. Only
      // a backdrop seen at the first look and missing at the second restarts the wait, with a
      // deadline at least 1.5 s ahead.
      if (!covered || !hadRoot || !again || Covered(again)) return handOff->release();
      ReleaseOnceCovered(handOff, std::max(deadline, appkit::CACurrentMediaTime() + kCoverDeadline));
    });
  });
}

bool inShown(const EarlyShownRef& record) {
  for (const auto& r : Shown())
    if (r == record) return true;
  return false;
}

}  // namespace

// Holds app window ids and link marks of windows the user closed before a claim; takeDismissed
// removes each one when asked.
std::set<std::string>& Dismissed() {
  static std::set<std::string> ids;
  return ids;
}

std::vector<EarlyShownRef>& Shown() {
  static std::vector<EarlyShownRef> shown;
  return shown;
}

// A null window matches no record.
EarlyShownRef ShownForWindow(const appkit::WindowRef& window) {
  for (const auto& r : Shown())
    if (window && r->window == window) return r;
  return nullptr;
}

// Returns nullptr unless both the page and card insets read and fit the host. Otherwise the card
// becomes the cover and pageRect gives the page's place in the cover's coordinates. A positive
// radius is capped at 64. A four-number pageColor adds a fill layer under the page.
appkit::ViewRef Cover(const appkit::ViewRef& host, const Value::Object& layout, appkit::NSRect& pageRect) {
  Insets4 page{}, card{};
  if (!ReadInsets(member(layout, "page"), page) || !ReadInsets(member(layout, "card"), card) || !Fits(page, *host) ||
      !Fits(card, *host))
    return nullptr;
  auto cover = appkit::NSView::make(RectFromInsets(card, *host));
  cover->setWantsLayer(true);
  cover->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  const Value& radius = member(layout, "radius");
  if (radius.isNumber() && std::isfinite(radius.asDouble()) && radius.asDouble() > 0) {
    cover->layer()->cornerRadius = std::min(radius.asDouble(), 64.0);
    if (member(layout, "curve").isString()) cover->layer()->cornerCurve = member(layout, "curve").asString();
    cover->layer()->masksToBounds = true;
  }
  host->addSubview(cover);
  auto hostPage = RectFromInsets(page, *host);
  auto origin = cover->convertPointFromView(hostPage.origin, host.get());
  // The host's page origin is the bottom-left corner when the host isn't flipped; a flipped cover
  // needs the top-left, so the height is subtracted.
  if (!host->isFlipped() && cover->isFlipped()) origin.y -= hostPage.size.height;
  pageRect = {origin, hostPage.size};
  const Value& colour = member(layout, "pageColor");
  if (colour.isArray() && colour.asArray().size() == 4) {
    bool numbers = true;
    for (const auto& c : colour.asArray()) numbers = numbers && c.isNumber();
    if (numbers) {
      auto fillLayer = std::make_shared<appkit::CALayer>();
      fillLayer->frame = pageRect;
      fillLayer->bounds = {{0, 0}, pageRect.size};
      const auto& c = colour.asArray();
      fillLayer->backgroundColor = {c[0].asDouble(), c[1].asDouble(), c[2].asDouble(), c[3].asDouble()};
      cover->layer()->addSublayer(fillLayer);
    }
  }
  return cover;
}

void ApplyLights(const appkit::WindowRef& window, const Value::Object& layout) {
  const Value& lights = member(layout, "lights");
  // Two or three entries: the centre's x and y, and an optional trailing flag.
  if (!lights.isArray() || lights.asArray().size() < 2 || lights.asArray().size() > 3) return;
  const auto& l = lights.asArray();
  // The trailing flag is saved as a boolean, which counts as a number here.
  for (size_t i = 0; i < l.size(); ++i)
    if (!l[i].isNumber() && !(i == 2 && l[i].isBool())) return;
  bool trailing = l.size() == 3 && (l[2].isBool() ? l[2].asBool() : l[2].asDouble() != 0);
  VeltoChromeWindowHost::setTrafficLightsCenter(appkit::NSPoint{l[0].asDouble(), l[1].asDouble()}, trailing, window);
}

// Clears the window's first responder only if it is the view or inside it, and says whether it
// did.
bool ReleaseFocusFrom(const appkit::ViewRef& view) {
  auto window = view ? view->window() : nullptr;
  if (!window) return false;
  auto responder = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
  if (!responder || (responder != view && !responder->isDescendantOf(*view))) return false;
  window->makeFirstResponder(nullptr);
  return true;
}

// Hides the cover, blocks the tab's input and takes its focus. The page stays in the record, so it
// can still be claimed.
void Shield(const EarlyShownRef& record) {
  record->shielded = true;
  if (record->tab) record->inputBlock = record->tab->suppressInput();
  if (record->tab) ReleaseFocusFrom(record->tab->view());
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  if (record->cover) record->cover->setHidden(true);
  appkit::CATransaction::commit();
}

// Tab, cover and input block are taken out of the record before any view is removed, so the record
// is already empty when VeilDroppedPage receives them. The page is removed only if it is still in
// this cover.
void DropCover(const EarlyShownRef& record) {
  if (record->contentObserver) {
    foundation::NotificationCenter::defaultCenter().removeObserver(*record->contentObserver);
    record->contentObserver.reset();
  }
  auto tab = std::move(record->tab);
  auto cover = std::move(record->cover);
  auto inputBlock = std::move(record->inputBlock);
  record->tab = nullptr;
  record->cover = nullptr;
  record->inputBlock = nullptr;
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  if (tab && tab->view() && cover && tab->view()->superview() == cover) tab->view()->removeFromSuperview();
  if (cover) cover->removeFromSuperview();
  appkit::CATransaction::commit();
  VeilDroppedPage(record, tab, std::move(inputBlock));
}

// Searches the views breadth first, and the first backdrop found decides. It counts only when it
// is visible, has non-zero alpha and spans the root's bounds to within 1 point on every side.
bool Covered(const appkit::ViewRef& root) {
  if (!root || !root->window()) return false;
  std::deque<appkit::ViewRef> queue{root};
  size_t visited = 0;
  while (!queue.empty() && visited < kCoverWalkLimit) {
    appkit::ViewRef view = std::move(queue.front());
    queue.pop_front();
    ++visited;
    // The UI's window backdrop, whatever module prefix its class name carries.
    if (view->className().ends_with("WindowBackdropView")) {
      if (view->isHiddenOrHasHiddenAncestor() || view->alphaValue() <= 0) return false;
      appkit::NSRect b = view->bounds();
      appkit::NSPoint a = view->convertPointToView(b.origin, root.get());
      appkit::NSPoint c = view->convertPointToView({b.origin.x + b.size.width, b.origin.y + b.size.height}, root.get());
      double minX = std::min(a.x, c.x), maxX = std::max(a.x, c.x), minY = std::min(a.y, c.y), maxY = std::max(a.y, c.y);
      appkit::NSRect r = root->bounds();
      return minX <= r.origin.x + 1 && minY <= r.origin.y + 1 && maxX >= r.origin.x + r.size.width - 1 &&
             maxY >= r.origin.y + r.size.height - 1;
    }
    for (const auto& sub : view->subviews()) queue.push_back(sub);
  }
  return false;
}

// Runs once per root, and only while a picture or backdrop is shown. The fill is saved for
// restoreRoot. With a picture, the root is also made fully transparent so the picture shows
// through.
void ClearRootFill(const EarlyShownRef& record, const appkit::ViewRef& root) {
  if (record->rootFillCleared || (!record->picture && !record->backdrop) || !root ||
      !root->respondsToSelector(kSetBackgroundColor))
    return;
  record->rootFill = root->valueForKey("backgroundColor");
  record->rootFillCleared = true;
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  root->setValueForKey("backgroundColor", Value());
  if (record->picture) {
    // Invisible, yet it still takes the clicks meant for the window under the picture.
    setKeepsHits(root, true);
    root->setAlphaValue(0);
  }
  appkit::CATransaction::commit();
}

// Releases the pictures at once, unlike HandOffPictures, which waits for the UI's backdrop.
void DropPictures(const EarlyShownRef& record) {
  ReleasePictures(record->picture, record->backdrop, record->rootFillCleared ? record->root.lock() : nullptr,
                  record->rootFill);
  record->picture = nullptr;
  record->backdrop = nullptr;
  record->rootFillCleared = false;
  record->rootFill = Value();
}

// The HandOff takes over the pictures and the saved fill, and the record is cleared at once, so a
// later DropPictures finds nothing to release.
void HandOffPictures(const EarlyShownRef& record) {
  if (record->picture || record->backdrop) {
    auto handOff = std::make_shared<HandOff>(
        HandOff{record->picture, record->backdrop, record->root, record->rootFill, record->rootFillCleared});
    ReleaseOnceCovered(handOff, appkit::CACurrentMediaTime() + kCoverDeadline);
  }
  record->picture = nullptr;
  record->backdrop = nullptr;
  record->rootFillCleared = false;
  record->rootFill = Value();
}

// The cover goes first, then the close observer, then the pictures are handed off and the record
// is unlisted. When the last record goes, a memory trim is asked for 2 s later, only once while
// gTrimScheduled stays set.
void Forget(const EarlyShownRef& record) {
  DropCover(record);
  if (record->closeObserver) {
    foundation::NotificationCenter::defaultCenter().removeObserver(*record->closeObserver);
    record->closeObserver.reset();
  }
  HandOffPictures(record);
  auto& shown = Shown();
  std::erase(shown, record);
  if (shown.empty() && !gTrimScheduled) {
    // The launch's pictures and windows are gone: the engine may give back what it held for them.
    gTrimScheduled = true;
    dispatch::Queue::main().after(std::chrono::seconds(2), [] {
      VeltoEngineBridge::call("vc_memory_trim", "", std::nullopt, [](std::optional<std::string>) {});
    });
  }
}

// Window and claimed are read before Forget clears the record. A window the UI has claimed is not
// closed.
void Abandon(const EarlyShownRef& record) {
  auto window = record->window;
  bool claimed = record->claimed;
  DropPictures(record);
  Forget(record);
  if (window && !claimed) {
    window->orderOut(nullptr);
    closeWindow(window);
  }
}

}  // namespace velto_early_window

// The scale observer is added once per process, however often the folder changes.
void VeltoEarlyWindow::setDataDirectory(const std::string& folder) {
  static bool observing = false;
  gDirectory = folder;
  gLayoutPath = folder.empty() ? std::nullopt : std::optional<std::string>(folder + "/launch-layout.json");
  if (!observing) {
    observing = true;
    foundation::NotificationCenter::defaultCenter().addObserver(
        "VeltoInterfaceScaleDidChange", nullptr, [](const foundation::Notification&) { forgetPicturesOfOtherScales(); });
  }
}

// Runs at most once, and only with a focused window id and a layout file. The picture is decoded
// off the main thread, and a decode that finishes after discardPrefetch is thrown away.
void VeltoEarlyWindow::prefetchForSession(const SavedSessionRef& session) {
  if (!session || !session->focusedWindowId() || session->focusedWindowId()->empty() || !gLayoutPath || gPrefetch)
    return;
  gPrefetch.emplace();
  gPrefetchedWindow = *session->focusedWindowId();
  std::string path = PicturePath(gPrefetchedWindow);
  gPrefetch->async(dispatch::Queue::global(dispatch::QoS::userInteractive), [path] {
    auto file = velto::files::readBounded(path, kPictureFileLimit);
    PictureRef decoded = file.status == velto::files::ReadStatus::ok ? DecodePNG(file.contents) : nullptr;
    std::lock_guard<std::mutex> hold(PrefetchLock());
    if (!gPrefetchDiscarded) gPrefetched = std::move(decoded);
  });
}

// `released` is declared before the guard, so the picture is freed after the lock is released.
void VeltoEarlyWindow::discardPrefetch() {
  PictureRef released;
  std::lock_guard<std::mutex> hold(PrefetchLock());
  gPrefetchDiscarded = true;
  released = std::move(gPrefetched);
  gPrefetched.reset();
}

bool VeltoEarlyWindow::canShowWindow(const std::string& id, const SavedSessionRef& session) {
  // Only when nothing is shown yet.
  if (!gLayoutPath || id.empty() || !Shown().empty() || !session) return false;
  LoadLayouts();
  const Value* layout = gLayouts->find(id);
  auto state = StateOf(*session, id);
  // The saved layout must exist and its "state" must equal the session's state for this window.
  if (!layout || !layout->isObject() || !state || !(member(layout->asObject(), "state") == Value(*state))) return false;
  auto content = ContentOf(*session, id);
  // The picture counts as current only when the saved content equals the session's non-empty
  // content.
  gPictureCurrent = content && !content->empty() && member(layout->asObject(), "pictureContent") == Value(*content);
  gLaunchURL = session->launchTabURL().value_or("");
  return true;
}

bool VeltoEarlyWindow::showWindow(const std::string& id, const Value& frame, const std::optional<std::string>& display,
                                  const std::string& key, const std::optional<std::string>& profile,
                                  const Value::Object& backdrop) {
  // Uses the picture prefetched for this id, if there is one.
  return showWindow(id, frame, display, key, profile, backdrop, TakePrefetched(id));
}

bool VeltoEarlyWindow::showWindow(const std::string& id, const Value& frame, const std::optional<std::string>& display,
                                  const std::string& key, const std::optional<std::string>& profile,
                                  const Value::Object& backdrop, const PictureRef& picture) {
  if (!gLayoutPath || id.empty() || key.empty() || !frame.isArray() || frame.asArray().size() != 4) return false;
  // Only one early window at a time, except the riredo window, which is shown while others are
  // listed.
  if (!Shown().empty() && !gRiredoLayout) return false;
  // The backdrop class is looked up by name; without it nothing is shown.
  runtime::Class* backdropClass = runtime::Class::named("VeltoEarlyBackdrop");
  if (!backdropClass || !backdropClass->respondsToClass(kBackdropMake)) return false;
  LoadLayouts();
  const Value* layoutValue = gRiredoLayout ? nullptr : gLayouts->find(id);
  if (!gRiredoLayout && (!layoutValue || !layoutValue->isObject())) return false;
  Value::Object layout = gRiredoLayout ? *gRiredoLayout : layoutValue->asObject();
  double f[4];
  for (size_t i = 0; i < 4; ++i) {
    const Value& v = frame.asArray()[i];
    if (!v.isNumber() || !std::isfinite(v.asDouble())) return false;
    f[i] = v.asDouble();
  }
  // Frames under 300 by 200 are refused.
  if (f[2] < 300 || f[3] < 200) return false;

  std::string profileName = profile.value_or("");
  auto window = VeltoChromeWindowHost::makeWindowForProfile(profileName);
  if (window && gRiredoLayout) VeltoChromeWindowHost::floatForWindowManagers(window);
  // Every later refusal closes the window it made.
  auto refuse = [&] {
    if (window) closeWindow(window);
    return false;
  };
  auto controller = window ? VeltoWindowController::forNSWindow(window) : nullptr;
  auto core = controller ? controller->coreWindow() : nullptr;
  auto host = core ? core->hostView() : nullptr;
  if (!window || !controller || !host) return refuse();
  if (gRiredoLayout) {
    // The card's corners follow the window's, less the inset, never below 2 root points.
    auto length = [](double x) { return x * VeltoInterfaceScale::scale(); };
    Insets4 card{};
    ReadInsets(member(layout, "card"), card);
    // c is the first card inset. With scale 1 and an inset of 9, t = 1 and the radius is R − 9.
    // With 4, t = 4/9 and the radius is D + (R − D) × 4/9 − 4. It is never below 2 scaled points,
    // and an inset of 0 gives 0.
    double c = card[0], t = std::min(1.0, c / length(9));
    double R = VeltoChromeWindowHost::windowCornerRadius(), D = VeltoChromeWindowHost::drawnWindowCornerRadius();
    layout.set("radius", c == 0 ? 0.0 : std::max(D + (R - D) * t - c, length(2)));
  }
  controller->setAppWindowId(id);

  appkit::NSRect rect{{f[0], f[1]}, {f[2], f[3]}};
  // The saved screen when it is still attached: the frame is brought onto it first.
  auto savedScreen = VeltoDisplayIdentity::screenWithIdentifier(display);
  if (savedScreen) rect = VeltoDisplayIdentity::frameOnScreen(rect, savedScreen);
  window->setFrame(rect, false);
  // Prefers the saved screen, then the window's own screen, then the main screen.
  auto screen = savedScreen ? savedScreen : window->screen() ? window->screen() : appkit::NSScreen::mainScreen();
  if (screen) window->setFrame(window->constrainFrameRect(window->frame(), screen), false);
  // Lays out the host so its bounds are final before the cover's insets are measured.
  host->layoutSubtreeIfNeeded();

  auto backdropView = std::dynamic_pointer_cast<appkit::NSView>(
      backdropClass->sendClass(kBackdropMake, Value(backdrop)));
  if (!backdropView) return refuse();
  appkit::NSRect pageRect{};
  auto cover = Cover(host, layout, pageRect);
  if (!cover) return refuse();
  backdropView->setFrame(host->bounds());
  backdropView->autoresizingMask =
      appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  host->addSubview(backdropView, false, cover);
  ApplyLights(window, layout);

  auto record = std::make_shared<VeltoEarlyShown>();
  record->window = window;
  record->appWindow = id;
  record->profile = profileName;
  record->cover = cover;
  record->key = key;
  record->pageRect = pageRect;
  record->backdrop = backdropView;

  const Value& size = member(layout, "size");
  // The saved size must match the window's actual size to within half a point.
  bool sizeMatches = size.isArray() && size.asArray().size() == 2 && size.asArray()[0].isNumber() &&
                     size.asArray()[1].isNumber() &&
                     std::fabs(size.asArray()[0].asDouble() - window->frame().size.width) < 0.5 &&
                     std::fabs(size.asArray()[1].asDouble() - window->frame().size.height) < 0.5;
  // A picture is used only when the size matches, it is current and the layout has no "glass".
  if (sizeMatches && picture && gPictureCurrent && !layout.contains("glass")) {
    auto pictureView = appkit::NSView::make(host->bounds());
    pictureView->setWantsLayer(true);
    pictureView->layer()->contents = picture;
    pictureView->layer()->contentsGravity = "resize";
    pictureView->autoresizingMask =
        appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
    host->addSubview(pictureView, false, cover);
    record->picture = pictureView;
  }
  Shown().push_back(record);
  std::weak_ptr<VeltoEarlyShown> weak = record;
  // For an unclaimed window, closing dismisses its id and disposes of its page. The launch tab is
  // given up to parking, a link tab is dismissed with its mark, and any other tab's transfer is
  // released.
  record->closeObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSWindowWillCloseNotification, window.get(), [weak](const foundation::Notification&) {
        auto r = weak.lock();
        if (!r || !inShown(r)) return;
        if (!r->claimed) {
          Dismissed().insert(r->appWindow);
          // A copy: giving the page back drops the cover, which lets go of the record's tab.
          engine::TabRef tab = r->tab;
          if (tab && tab == VeltoTabParking::launchTab()) {
            // No view will claim it now: the parking discards and closes it.
            VeltoTabParking::claimLaunchTab("", "", "");
          } else if (tab && !r->expectedURL.empty()) {
            Dismissed().insert(r->key);
            VeltoTabParking::dismissLinkTab(tab);
          } else if (tab) {
            VeltoWebView::releaseTransfer(r->key);
          }
        }
        DropPictures(r);
        Forget(r);
      });
  window->makeKeyAndOrderFront(nullptr);
  // Commits now, so the window appears without waiting for the next turn.
  appkit::CATransaction::flush();
  // After 15 s, an unclaimed window holding a page is only marked expired, and one without a page
  // is abandoned.
  dispatch::Queue::main().after(std::chrono::seconds(15), [weak] {
    auto r = weak.lock();
    if (!r || r->claimed || !inShown(r)) return;
    if (r->tab)
      r->expired = true;
    else
      Abandon(r);
  });
  return true;
}

// Takes the first listed record that has a cover, no page yet and the same key.
void VeltoEarlyWindow::attachPage(const engine::TabRef& tab, const std::string& key) {
  if (!tab || tab->closed() || key.empty()) return;
  EarlyShownRef record;
  for (const auto& r : Shown())
    if (r->cover && !r->tab && r->key == key) {
      record = r;
      break;
    }
  if (!record || !tab->view()) return;
  auto page = tab->view();
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  page->removeFromSuperview();
  page->setFrame(record->pageRect);
  tab->noteInShownSlot();
  page->setHidden(false);
  record->cover->addSubview(page);
  appkit::CATransaction::commit();
  SetTransferKey(*page, key);
  record->tab = tab;
  // A page that doesn't show the expected origin (the link's URL, or else the launch URL) is
  // shielded.
  if (!ShowsLaunchOrigin(tab, record->expectedURL.empty() ? gLaunchURL : record->expectedURL)) Shield(record);
}

void VeltoEarlyWindow::noteLayoutChangeIn(const appkit::WindowRef& window) {
  // gRecordQueued lets only one delayed Record be queued at a time.
  if (!window || !gLayoutPath || gRecordQueued) return;
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || controller->appWindowId().empty() || controller->stray() || controller->standalone()) return;
  gRecordQueued = true;
  dispatch::Queue::main().after(std::chrono::seconds(1), [] { Record(false); });
}

void VeltoEarlyWindow::recordNow() {
  gLaunchFilesSettled = true;
  Record(true);
}

// Records only if recordNow or forgetPicturesNow hasn't already settled the launch files.
void VeltoEarlyWindow::recordAtTermination() {
  if (!gLaunchFilesSettled) recordNow();
}

// Drops every saved picture and its content mark, since pictures taken at another scale no longer
// fit. One eligible window then queues a single new recording.
void VeltoEarlyWindow::forgetPicturesOfOtherScales() {
  if (!gLayoutPath) return;
  LoadLayouts();
  discardPrefetch();
  for (auto& [id, layout] : *gLayouts) {
    if (!layout.isObject() || !layout.asObject().contains("pictureContent")) continue;
    layout.asObject().erase("pictureContent");
    DropPictureFile(id);
  }
  for (const auto& controller : VeltoWindowController::all()) {
    if (controller->appWindowId().empty() || controller->stray() || controller->standalone()) continue;
    noteLayoutChangeIn(controller->coreWindow()->window());
    break;
  }
}

// The in-memory layouts are cleared at once; the files are removed on the writer queue. Only
// launch-picture-*.png files and the two launch JSON files are removed.
void VeltoEarlyWindow::forgetPictures() {
  if (gDirectory.empty()) return;
  gLayouts = Value::Object{};
  gScheduled.reset();
  discardPrefetch();
  std::string folder = gDirectory;
  Writer().async([folder] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("launch-picture-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
        std::filesystem::remove(entry.path(), ignored);
    }
    std::filesystem::remove(folder + "/launch-layout.json", ignored);
    std::filesystem::remove(folder + "/launch-look.json", ignored);
  });
}

void VeltoEarlyWindow::forgetPicturesNow() {
  gLaunchFilesSettled = true;
  forgetPictures();
  // Waits until the queued removal has run.
  Writer().sync([] {});
}

appkit::WindowRef VeltoEarlyWindow::claimForAppWindow(const std::string& id, const std::optional<std::string>& profile) {
  if (id.empty()) return nullptr;
  // Iterates a copy, because Abandon and Forget erase from Shown.
  auto shown = Shown();
  for (const auto& r : shown) {
    if (r->claimed || r->appWindow != id) continue;
    // A window without a controller can't be handed over: it is abandoned and nothing is returned.
    if (!r->window || !VeltoWindowController::forNSWindow(r->window)) {
      Abandon(r);
      return nullptr;
    }
    r->claimed = true;
    // With the same profile, the record stays for 5 s so its pictures can hand off; with another
    // profile, everything goes at once. The window is returned either way.
    if (r->profile == profile.value_or("")) {
      std::weak_ptr<VeltoEarlyShown> weak = r;
      dispatch::Queue::main().after(std::chrono::seconds(5), [weak] {
        if (auto rec = weak.lock(); rec && inShown(rec)) Forget(rec);
      });
    } else {
      DropPictures(r);
      Forget(r);
    }
    return r->window;
  }
  return nullptr;
}

appkit::ViewRef VeltoEarlyWindow::coverInWindow(const appkit::WindowRef& window) {
  auto r = ShownForWindow(window);
  return r ? r->cover : nullptr;
}

// If the UI replaced its root, the old root gets its fill back before the new one is cleared. When
// the new root's content appears, the cover goes if it holds no page, the pictures are handed off,
// and the record is forgotten 2 s later.
void VeltoEarlyWindow::rootEmbedded(const appkit::ViewRef& root, const appkit::WindowRef& window) {
  auto record = ShownForWindow(window);
  if (!root || !record) return;
  auto previous = record->root.lock();
  if (record->rootFillCleared && previous != root) {
    // The UI replaced its root: the old one gets its own look back before the new one is cleared.
    appkit::CATransaction::begin();
    appkit::CATransaction::setDisableActions(true);
    restoreRoot(previous, record->rootFill);
    appkit::CATransaction::commit();
    record->rootFillCleared = false;
    record->rootFill = Value();
  }
  record->root = root;
  ClearRootFill(record, root);
  if (record->contentObserver) foundation::NotificationCenter::defaultCenter().removeObserver(*record->contentObserver);
  std::weak_ptr<VeltoEarlyShown> weak = record;
  record->contentObserver = foundation::NotificationCenter::defaultCenter().addObserver(
      "RCTContentDidAppearNotification", root.get(), [weak](const foundation::Notification&) {
        auto r = weak.lock();
        if (!r) return;
        // The observer goes on the next turn: it may not remove itself while being called.
        dispatch::Queue::main().async([weak] {
          auto rec = weak.lock();
          if (!rec || !rec->contentObserver) return;
          foundation::NotificationCenter::defaultCenter().removeObserver(*rec->contentObserver);
          rec->contentObserver.reset();
          if (!rec->tab) DropCover(rec);
          HandOffPictures(rec);
          dispatch::Queue::main().after(std::chrono::seconds(2), [weak] {
            if (auto again = weak.lock(); again && inShown(again)) Forget(again);
          });
        });
      });
}

bool VeltoEarlyWindow::takeDismissed(const std::string& id) { return Dismissed().erase(id) > 0; }

bool VeltoEarlyWindow::holdsPage(const engine::TabRef& tab) {
  for (const auto& r : Shown())
    if (tab && !r->claimed && r->tab == tab) return true;
  return false;
}

bool VeltoEarlyWindow::showRiredoWindowForLink(const engine::TabRef& tab, const std::string& mark,
                                               const std::string& url, const Value& frame,
                                               const std::string& profile, const Value::Object& backdrop,
                                               const Value::Object& settings, const std::string& like) {
  // Only one riredo window at a time.
  if (!tab || tab->closed() || !gLayoutPath || url.empty() || mark.empty()) return false;
  for (const auto& r : Shown())
    if (r->appWindow == kRiredoWindow) return false;
  LoadLayouts();
  Value::Object model;
  // An existing layout named by `like` lends its curve and appearance.
  if (!like.empty())
    if (const Value* l = gLayouts->find(like); l && l->isObject()) model = l->asObject();
  double inset = 9;
  const Value& frameSetting = member(settings, "pageFrame");
  if (member(settings, "borderlessMode") == Value(true))
    inset = 0;
  else if (frameSetting.isNumber() && frameSetting.asDouble() == std::floor(frameSetting.asDouble()) &&
           frameSetting.asDouble() >= 0 && frameSetting.asDouble() <= 12)
    inset = frameSetting.asDouble();
  double scale = VeltoInterfaceScale::scale();
  // The page and card share one inset on three sides, with 38 scaled points at the top.
  double P = inset * scale, T = 38 * scale;
  Value::Object layout{{"page", Value::array({P, T, P, P})},
                       {"card", Value::array({P, T, P, P})},
                       {"curve", member(model, "curve").isString() ? member(model, "curve") : Value("circular")},
                       {"lights", Value::array({20, 19})}};
  if (member(model, "appearance").isString()) layout.set("appearance", member(model, "appearance"));
  gRiredoLayout = layout;
  bool shown = showWindow(kRiredoWindow, frame, std::nullopt, mark, profile, backdrop, nullptr);
  // Cleared right after the call, so later showWindow calls use saved layouts again.
  gRiredoLayout.reset();
  if (!shown) return false;
  // showWindow appended the new record last.
  auto record = Shown().back();
  record->window->identifier = "velto.window.small";
  record->expectedURL = url;
  attachPage(tab, mark);
  // The link's page takes no input until the UI has the window.
  if (record->tab == tab && !record->inputBlock) {
    record->inputBlock = tab->suppressInput();
    ReleaseFocusFrom(tab->view());
  }
  std::weak_ptr<VeltoEarlyShown> weak = record;
  dispatch::Queue::main().after(std::chrono::seconds(15), [weak] {
    auto r = weak.lock();
    // Unlike the 15-s timer in showWindow, this one abandons the window even while it holds the
    // page.
    if (r && !r->claimed && inShown(r)) Abandon(r);
  });
  return true;
}

appkit::WindowRef VeltoEarlyWindow::claimRiredoWindowForLink(const std::string& mark, const std::optional<std::string>& profile) {
  // Only the listed, unclaimed riredo window with this mark can be claimed.
  bool listed = false;
  for (const auto& r : Shown())
    if (!r->claimed && r->appWindow == kRiredoWindow && r->key == mark) listed = true;
  if (!listed) return nullptr;
  auto window = claimForAppWindow(kRiredoWindow, profile);
  if (window)
    if (auto controller = VeltoWindowController::forNSWindow(window)) controller->setAppWindowId("");
  return window;
}
