// The engine's picture in picture: a floating frameless window of its own per tab whose video
// went into it, with the engine's back-to-tab and close buttons near its top corners. Opening and
// closing tell the tab's delegate; the back-to-tab button asks the page to be shown first.
#include <cmath>
#include <deque>
#include <map>

#include "base/json.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer_render.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/tab.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"

namespace engine {

namespace {

using velto::Value;

// The most media notes kept per tab; notePageMedia drops the oldest beyond this.
constexpr size_t kMediaCallLimit = 64;

// An open window for one tab, and whether it was opened automatically; that flag is reported as
// auto when the window closes.
struct PictureInPicture {
  appkit::WindowRef window;
  bool automatic = false;
};

// plays must be true before a click can take the tab's video into a window; media holds the raw
// JSON of recent media notes, oldest first.
struct TabVideo {
  bool plays = false;
  std::deque<std::string> media;
};

// Open windows keyed by tab id. The map is allocated once and never freed, so it is not destroyed
// at exit.
std::map<int32_t, PictureInPicture>& windows() {
  static auto* open = new std::map<int32_t, PictureInPicture>();
  return *open;
}

// Per-tab video state keyed by tab id; operator[] on it creates an entry on first use.
std::map<int32_t, TabVideo>& videos() {
  static auto* state = new std::map<int32_t, TabVideo>();
  return *state;
}

// A button of the engine's window: a click (down and up inside it) runs its action.
class EngineButton : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass() {
    // The runtime class is defined once, on the first call.
    static runtime::Class& cls = [] () -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("ZozuvIzirPictureInPictureButton", &appkit::NSView::runtimeClass());
      c.method(appkit::sel::mouseDown, [](runtime::Object&, const appkit::EventRef&) {});
      // The action runs only on mouse up, and only when the point, converted from window
      // coordinates to the button's own, lies within its bounds; mouse down does nothing.
      c.method(appkit::sel::mouseUp, [](runtime::Object& o, const appkit::EventRef& e) {
        auto& b = static_cast<EngineButton&>(o);
        appkit::NSPoint p = b.convertPointFromView(e->locationInWindow(), nullptr);
        if (appkit::NSRect{{0, 0}, b.bounds().size}.contains(p) && b.action) b.action();
      });
      return c;
    }();
    return cls;
  }
  EngineButton() : appkit::NSView(runtimeClass()) {}
  std::function<void()> action;
};

// Does nothing when the tab has no window. The entry is copied and erased before the window is
// closed, so a nested close for the same tab finds nothing and returns. The delegate is told only
// if the tab still exists, with the closing reason and the auto flag.
void closeWindowOf(int32_t tabId, const std::string& closedBy) {
  auto found = windows().find(tabId);
  if (found == windows().end()) return;
  PictureInPicture pip = found->second;
  windows().erase(found);
  if (pip.window) pip.window->close();
  if (auto tab = ZozuvIzirTab::withId(tabId)) {
    tellTab(*tab, tabsel::didChangePictureInPicture, tab,
            Value::object({{"active", false}, {"kind", "video"}, {"closedBy", closedBy}, {"auto", pip.automatic}}));
  }
}

// The window the engine makes: borderless, resizable, floating over every Space, with a shadow;
// its content shows the video (no page).
appkit::WindowRef makeWindow(const TabRef& tab) {
  appkit::NSRect visible = appkit::NSScreen::mainScreen()->visibleFrame();
  // 320 by 180 points, 16 points in from the bottom right of the main screen's visible frame: x is
  // maxX minus 336 and y is minY plus 16.
  appkit::NSRect frame = appkit::NSRect::make(visible.maxX() - 320 - 16, visible.minY() + 16, 320, 180);
  auto window = appkit::NSWindow::make(frame, appkit::NSWindowStyleMask::resizable,
                                       ZozuvIzirWindow::framelessNativeWindowClass());
  // The minimum size of 160 by 90 keeps the same 16:9 proportion.
  window->setContentMinSize({160, 90});
  window->setLevel(appkit::NSWindowLevel::floating);
  window->setCollectionBehavior(window->collectionBehavior | appkit::NSWindowCollectionBehavior::canJoinAllSpaces);
  window->hasShadow = true;
  window->contentView()->setWantsLayer(true);
  int32_t tabId = tab->tabId();
  auto button = [&](bool back) {
    auto b = std::make_shared<EngineButton>();
    double h = frame.height();
    // Both buttons are 28 points square and 12 points below the top edge (y is height minus 40).
    // The back button is 12 points from the left, the close button 12 points from the right.
    b->setFrame(appkit::NSRect::make(back ? 12 : frame.width() - 40, h - 40, 28, 28));
    // A flexible bottom margin keeps both buttons at the top on resize; the close button also has
    // a flexible left margin, so it stays at the right.
    b->autoresizingMask = back ? appkit::NSAutoresizingMaskOptions::minYMargin
                               : appkit::NSAutoresizingMaskOptions::minYMargin | appkit::NSAutoresizingMaskOptions::minXMargin;
    if (back) {
      // The tab is looked up by id at click time, so a closed tab does nothing. Activation is
      // requested before the window is closed.
      b->action = [tabId] {
        auto t = ZozuvIzirTab::withId(tabId);
        if (!t) return;
        tellTab(*t, tabsel::requestsActivationForReason, t, std::string("pictureInPictureBackToTab"));
        closeWindowOf(tabId, "backToTab");
      };
    } else {
      b->action = [tabId] { closeWindowOf(tabId, "closeButton"); };
    }
    window->contentView()->addSubview(b);
  };
  button(true);
  button(false);
  window->orderFrontRegardless();
  return window;
}

// The engine takes the tab's video into a window of its own; false when the tab is closed or
// already in picture in picture.
bool openWindowFor(const TabRef& tab, bool automatic) {
  // Refuses a null tab, a closed tab, or a tab that already has a window.
  if (!tab || tab->closed() || windows().count(tab->tabId())) return false;
  // Marks the tab as playing video, which a later click entry requires.
  videos()[tab->tabId()].plays = true;
  windows()[tab->tabId()] = PictureInPicture{makeWindow(tab), automatic};
  tellTab(*tab, tabsel::didChangePictureInPicture, tab, Value::object({{"active", true}, {"kind", "video"}}));
  return true;
}

}  // namespace

bool ZozuvIzirWindow::isChromeFramelessWindow(const appkit::WindowRef& window) {
  return window && window->isKindOf(framelessNativeWindowClass());
}

void ZozuvIzirWindow::copyPictureOfChromeWindow(const appkit::WindowRef& window,
                                                std::function<void(appkit::CGImageRef)> completion) {
  if (!completion) return;
  // The picture stays empty when the window isn't one of the engine's, has no content, or either
  // pixel side falls outside 1 to 16384; the completion is still called.
  appkit::CGImageRef picture;
  auto content = window ? window->contentView() : nullptr;
  bool engines = window && (window->isKindOf(nativeWindowClass()) || window->isKindOf(framelessNativeWindowClass()));
  if (engines && content) {
    appkit::NSSize size = content->bounds().size;
    // A scale of zero or less falls back to 1. Example: a 320 by 180 view at scale 2 gives 640 by
    // 360 pixels, which is 921600 bytes.
    double scale = window->backingScaleFactor() > 0 ? window->backingScaleFactor() : 1;
    double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
    if (w >= 1 && h >= 1 && w <= 16384 && h <= 16384) {
      std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
      appkit::CGDrawContext context(pixels.data(), uint32_t(w), uint32_t(h), size_t(w) * 4);
      // Starts from opaque white, so uncovered areas are not transparent.
      context.fillAll({1, 1, 1, 1});
      context.scale(scale, scale);
      // For flipped content, the origin moves to the top and y is mirrored, so the tree draws the
      // right way up.
      if (content->isFlipped() || (content->layer() && content->layer()->geometryFlipped)) {
        context.translate(0, size.height);
        context.scale(1, -1);
      }
      appkit::renderViewTree(*content, context);
      picture = std::make_shared<appkit::CGImage>(uint32_t(w), uint32_t(h), std::move(pixels));
    }
  }
  // The completion runs on a later turn of the main queue, whether or not anything was drawn.
  dispatch::Queue::main().async([completion = std::move(completion), picture] { completion(picture); });
}

void ZozuvIzirTab::enterPictureInPictureForClickAt(double pressAt,
                                                   std::function<void(std::string, bool)> completion) {
  auto self = std::static_pointer_cast<ZozuvIzirTab>(shared_from_this());
  // The queued block holds only a weak pointer, so it doesn't keep the tab alive; a tab gone by
  // then counts as not opened.
  std::weak_ptr<ZozuvIzirTab> weak = self;
  // The press time is recorded as a whole number.
  noteTabCall(*this, "enterPictureInPicture " + std::to_string(static_cast<long long>(pressAt)));
  // The engine answers on a later turn, once the page's video went in (or didn't).
  dispatch::Queue::main().async([weak, completion = std::move(completion)] {
    auto tab = weak.lock();
    // Opens only for a live, open tab marked as playing video.
    bool opened = tab && !tab->closed() && videos()[tab->tabId()].plays && openWindowFor(tab, false);
    // Also reports true when the tab already had a window, since openWindowFor returns false in
    // that case.
    if (completion) completion("element", opened || (tab && windows().count(tab->tabId()) > 0));
  });
}

void ZozuvIzirTab::exitPictureInPicture() {
  noteTabCall(*this, "exitPictureInPicture");
  closeWindowOf(tabId(), "app");
}

appkit::WindowRef ZozuvIzirTab::pictureInPictureWindow() const {
  auto found = windows().find(tabId());
  return found == windows().end() ? nullptr : found->second.window;
}

// Does nothing with its arguments.
void ZozuvIzirTab::tracePictureInPicture(const std::string&, bool) {}

void notePageMedia(const ZozuvIzirTab& tab, const std::string& kind, const std::string& json) {
  // Only notes of kind media are kept.
  if (kind != "media") return;
  auto& media = videos()[tab.tabId()].media;
  media.push_back(json);
  while (media.size() > kMediaCallLimit) media.pop_front();
}

// Closes any window with the reason tabClosed, then drops the tab's video state.
void forgetPictureInPicture(const ZozuvIzirTab& tab) {
  closeWindowOf(tab.tabId(), "tabClosed");
  videos().erase(tab.tabId());
}

namespace testing {

void setPlaysVideo(const TabRef& tab, bool plays) {
  // Null and closed tabs are ignored.
  if (tab && !tab->closed()) videos()[tab->tabId()].plays = plays;
}

bool openPictureInPicture(const TabRef& tab, bool automatic) { return openWindowFor(tab, automatic); }

std::vector<std::string> mediaCalls(const TabRef& tab) {
  if (!tab) return {};
  auto found = videos().find(tab->tabId());
  if (found == videos().end()) return {};
  // Copies the notes oldest first; a tab without state gives an empty list.
  return {found->second.media.begin(), found->second.media.end()};
}

}  // namespace testing

}  // namespace engine
