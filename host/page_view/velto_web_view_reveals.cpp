// Reveals ahead of a tab switch: a page view that is about to become visible shows its page at
// once by lowering the pane of the shown page below its own, until the UI makes it visible, the
// switch is abandoned, or 5 s pass. The UI reveals the tab it switches to; the input monitor
// reveals a pressed tab natively on the mouse-down. Offered pages of new tabs can be put in front
// of the shown page the same way until a view adopts them.
#include <mutex>

#include "host/diagnostics/field_timing.h"
#include "host/page_view/page_panes.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_presses.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/window_sight.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

using namespace std::chrono_literals;
using velto_panes::SelfOf;

// Field-timing key for one tab press, e.g. press 7 gives "press:7".
std::string pressMark(int64_t press) { return "press:" + std::to_string(press); }

// The observers that end native reveals once the user leaves the window, installed once.
void endRevealsWhenTheWindowIsLeft() {
  // The observers are added the first time a native reveal is made, and only once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    // Runs the work inline on the main thread; otherwise it is posted to the main queue, because
    // reveals are only touched there.
    auto onMain = [](std::function<void()> work) {
      if (dispatch::isMainThread()) return work();
      dispatch::Queue::main().async(std::move(work));
    };
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Deactivating the app or changing Space drops native reveals in every window; a null window
    // means all of them.
    auto all = [onMain](const foundation::Notification&) { onMain([] { VeltoWebView::dropNativeRevealsInWindow(nullptr); }); };
    center.addObserver(appkit::NSApplicationDidResignActiveNotification, nullptr, all);
    appkit::NSWorkspace::shared().notificationCenter().addObserver("NSWorkspaceActiveSpaceDidChangeNotification",
                                                                   nullptr, all);
    for (const char* name : {appkit::NSWindowWillEnterFullScreenNotification, appkit::NSWindowWillExitFullScreenNotification,
                             "VeltoWindowSeenDidChange"}) {
      std::string seen = name;
      // The notification's object is matched against the app's windows. A notification for an
      // unknown window is ignored.
      center.addObserver(name, nullptr, [onMain, seen](const foundation::Notification& note) {
        appkit::WindowRef window;
        for (const auto& w : appkit::NSApplication::shared().windows())
          if (w.get() == note.object) window = w;
        if (!window) return;
        onMain([window, seen] {
          // A change in whether the window is seen drops its reveals only when the window is no
          // longer seen; a window becoming seen keeps them.
          if (seen == "VeltoWindowSeenDidChange" && VeltoWindowSight::sees(window)) return;
          VeltoWebView::dropNativeRevealsInWindow(window);
        });
      });
    }
  });
}

}  // namespace

// Returns the one shown view this view may be revealed over, or null. This view must be idle (not
// visible, revealed, warm, standalone or in phase 3), in a window, with its page directly inside
// it. No other page may be warm and awake. Exactly one other view may be visible, fully opaque and
// at the same rect in the window, and each view needs a distinct pane under a shared ancestor.
// With allow false, another active reveal or a page already fronted by the shown view also
// refuses. A native press passes true because replaceRevealsInWindow ends those first.
std::shared_ptr<VeltoWebView> VeltoWebView::revealableOver(bool allow) {
  auto w = window();
  auto page = velto_panes::PageOf(*this);
  if (visible_ || reveal_.active || warm_ || standalone_ || life_.phase == 3 || !w || !page ||
      page->superview().get() != this)
    return nullptr;
  std::shared_ptr<VeltoWebView> shown;
  int visibleCount = 0;
  for (const auto& other : velto_panes::ViewsIn(w)) {
    if (other.get() == this) continue;
    if (other->warm_ && !other->neighbourPageAsleep()) return nullptr;
    if (!allow && other->reveal_.active) return nullptr;
    if (other->visible_) {
      ++visibleCount;
      shown = other;
    }
  }
  // One visible page only: a second visible view, as in a split, refuses.
  if (visibleCount != 1 || shown->alphaValue() < 1) return nullptr;
  if (!allow && !shown->reveal_.frontedPage.expired()) return nullptr;
  appkit::NSRect mine = velto_panes::InWindow(*this);
  // Rectangles are compared in window coordinates. A 400-wide view over an 800-wide shown page is
  // refused.
  if (mine.isEmpty() || mine != velto_panes::InWindow(*shown)) return nullptr;
  auto self = SelfOf(*this);
  auto ancestor = velto_panes::SharedAncestor(self, shown);
  auto myPane = velto_panes::PaneUnder(self, ancestor), theirPane = velto_panes::PaneUnder(shown, ancestor);
  if (!ancestor || !myPane || !theirPane || myPane == theirPane || !theirPane->layer()) return nullptr;
  if (myPane->isHiddenOrHasHiddenAncestor() || myPane->alphaValue() < 1) return nullptr;
  return shown;
}

// Shows this page ahead of the switch by putting the shown view's pane one below its recorded z,
// keeping that z for endReveal to restore, and painting now instead of in the batch.
void VeltoWebView::revealAhead() {
  auto shown = revealableOver(false);
  if (!shown) return;
  auto pane = velto_panes::PaneUnder(shown, velto_panes::SharedAncestor(SelfOf(*this), shown));
  velto_panes::TraceVisibility(transferKey() + " revealed over " + shown->transferKey());
  exposePage();
  reveal_.active = true;
  reveal_.loweredPane = pane;
  reveal_.loweredPaneZ = pane->layer()->zPosition;
  velto_panes::WithoutAnimations([&] { pane->layer()->zPosition = reveal_.loweredPaneZ - 1; });
  applyPainting();
  // The 5 s timeout carries the generation. endReveal and any later reveal bump it, so an older
  // timeout does nothing. For example: reveal at 1 s, drop at 5 s, reveal again at 5 s; the first
  // timeout, due at 6 s, is stale, and the reveal ends at 10 s.
  uint64_t generation = ++reveal_.generation;
  dispatch::Queue::main().after(5s, [weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    auto view = weak.lock();
    if (view && view->reveal_.generation == generation && view->reveal_.active) view->dropReveal();
  });
}

// Clears every reveal flag and the press, and bumps the generation so the timeout is void. The
// lowered pane gets back its saved z if it still exists. No painting is done here; callers paint.
void VeltoWebView::endReveal() {
  if (!reveal_.active) return;
  reveal_.active = reveal_.native = reveal_.painted = false;
  reveal_.press = 0;
  ++reveal_.generation;
  if (auto pane = reveal_.loweredPane.lock(); pane && pane->layer())
    velto_panes::WithoutAnimations([&] { pane->layer()->zPosition = reveal_.loweredPaneZ; });
  reveal_.loweredPane.reset();
  leaveScreenAheadOnceGone();
}

// Abandons the reveal. A press mark is written only if the reveal had painted, the press is
// forgotten by the switch records, and the page is then painted according to the kind of reveal it
// was.
void VeltoWebView::dropReveal() {
  if (!reveal_.active) return;
  bool native = reveal_.native;
  if (reveal_.painted) VeltoFieldMarkNow(pressMark(reveal_.press).c_str(), "nativeRevealDropped");
  VeltoTabSwitchesForget(uint64_t(reveal_.press));
  endReveal();
  paintAfterReveal(native);
}

// A plain reveal, or a view that is now visible, paints in the next batch.
void VeltoWebView::paintAfterReveal(bool native) {
  if (!native || visible_) return schedulePainting();
  // A native reveal that ends leaves the screen at once, without the leave delay.
  leaveScreen();
  // Clearing active and bumping the generation cancels the 100 ms leave timer that leaveScreen may
  // just have started, so the page is hidden by the applyPainting below.
  if (leave_.active) {
    leave_.active = false;
    ++leave_.generation;
  }
  applyPainting();
}

// Ends reveals in the window once the UI settles on this view, with one exception. A native reveal
// of another view from a newer press than the UI's (press not 0) keeps the window, and stayOver
// lowers this view's pane under it. For example, with native press p, a UI press of p-1 leaves the
// native reveal in place, while p+1 or 0 drops it.
void VeltoWebView::settleRevealsInWindow() {
  int64_t press = int64_t(VeltoTabSwitchTake(transferKey().c_str()));
  auto w = window();
  if (w && !reveal_.active) {
    auto native = nativeRevealInWindow(w, this);
    if (native && press != 0 && press < native->reveal_.press && native->stayOver(SelfOf(*this))) return;
  }
  endReveal();
  if (w) dropRevealsInWindowExcept(w, this);
}

// Moves the lowering to the other view's pane: the previously lowered pane gets its saved z back,
// then the new pane's z is saved and lowered by 1. Returns false without changes if the panes are
// not distinct or the two views' rects in the window differ.
bool VeltoWebView::stayOver(const std::shared_ptr<VeltoWebView>& other) {
  auto self = SelfOf(*this);
  auto ancestor = velto_panes::SharedAncestor(self, other);
  auto mine = velto_panes::PaneUnder(self, ancestor), theirs = velto_panes::PaneUnder(other, ancestor);
  if (!ancestor || !mine || mine == theirs || !theirs || !theirs->layer() ||
      velto_panes::InWindow(*this) != velto_panes::InWindow(*other))
    return false;
  velto_panes::WithoutAnimations([&] {
    if (auto old = reveal_.loweredPane.lock(); old && old->layer()) old->layer()->zPosition = reveal_.loweredPaneZ;
    reveal_.loweredPane = theirs;
    reveal_.loweredPaneZ = theirs->layer()->zPosition;
    theirs->layer()->zPosition = reveal_.loweredPaneZ - 1;
  });
  if (reveal_.onScreen) hidePageIdentityAfterMount();
  return true;
}

// Fronted pages are removed from every view, including the excepted one; only reveals spare it.
void VeltoWebView::dropRevealsInWindowExcept(const appkit::WindowRef& window, const VeltoWebView* except) {
  for (const auto& view : velto_panes::ViewsIn(window)) {
    view->dropFront();
    if (view.get() != except) view->dropReveal();
  }
}

void VeltoWebView::dropRevealsInWindowPressedBy(const appkit::WindowRef& window, int64_t press) {
  for (const auto& view : velto_panes::ViewsIn(window)) {
    view->dropFront();
    // A native reveal from a newer nonzero press than the given one survives.
    if (view->reveal_.native && press != 0 && press < view->reveal_.press) continue;
    view->dropReveal();
  }
}

void VeltoWebView::dropNativeRevealsInWindow(const appkit::WindowRef& window) {
  // Searches all live views, not one window's; a null window matches every view.
  for (const auto& view : velto_web_view::LiveViews())
    if (view->reveal_.active && view->reveal_.native && (!window || view->window() == window)) view->dropReveal();
}

// Ends every other reveal first without painting, then reveals with. revealAhead refuses while
// another reveal is active or the shown page fronts a page, so those must be gone before it runs.
// The ended views are painted afterwards, and native ones leave at once. Returns whether any ended
// reveal had been on screen.
bool VeltoWebView::replaceRevealsInWindow(const appkit::WindowRef& window, const std::shared_ptr<VeltoWebView>& with) {
  std::vector<std::shared_ptr<VeltoWebView>> plain, native;
  bool wasOnScreen = false;
  for (const auto& view : velto_panes::ViewsIn(window)) {
    view->dropFront();
    if (view == with || !view->reveal_.active) continue;
    (view->reveal_.native ? native : plain).push_back(view);
    wasOnScreen = wasOnScreen || view->reveal_.onScreen;
    view->endReveal();
  }
  with->revealAhead();
  for (const auto& view : plain) view->paintAfterReveal(false);
  for (const auto& view : native) view->paintAfterReveal(true);
  return wasOnScreen;
}

// Returns the first active native reveal in the window other than except, or null.
std::shared_ptr<VeltoWebView> VeltoWebView::nativeRevealInWindow(const appkit::WindowRef& window,
                                                                 const VeltoWebView* except) {
  for (const auto& view : velto_panes::ViewsIn(window))
    if (view.get() != except && view->reveal_.active && view->reveal_.native) return view;
  return nullptr;
}

// ---- The native reveal on a press of a tab item.

namespace {

// Hit-tests from the content view's superview. The event's window location is converted into
// content coordinates and then into that superview's. The result is null when there is no content
// view or superview.
appkit::ViewRef hitInWindow(const appkit::EventRef& event, const appkit::WindowRef& window) {
  appkit::ViewRef content = window ? window->contentView() : nullptr;
  appkit::ViewRef above = content ? content->superview() : nullptr;
  if (!above) return nullptr;
  return above->hitTest(content->convertPointToView(content->convertPointFromView(event->locationInWindow(), nullptr),
                                                    above.get()));
}

// True when the view's class chain includes one of the AppKit control or text classes, or when its
// accessibility role is one of the listed ones. A press on such a view is not a tab switch.
bool isControl(const appkit::ViewRef& view) {
  for (const runtime::Class* c = &view->objectClass(); c; c = c->superclass())
    if (c->name() == "NSControl" || c->name() == "NSButton" || c->name() == "NSText" || c->name() == "NSTextView" ||
        c->name() == "NSTextField")
      return true;
  velto::Value role = view->valueForKey("accessibilityRole");
  static const char* roles[] = {"AXButton", "AXTextField", "AXTextArea", "AXCheckBox", "AXPopUpButton", "AXMenuButton"};
  if (role.isString())
    for (const char* r : roles)
      if (role.asString() == r) return true;
  return false;
}

// True when the first responder is a text view that is not inside any page view, meaning the user
// is typing into the UI.
bool typingOutsidePages(const appkit::WindowRef& window) {
  auto responder = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
  if (!responder) return false;
  bool text = false;
  for (const runtime::Class* c = &responder->objectClass(); c; c = c->superclass())
    text = text || c->name() == "NSText" || c->name() == "NSTextView";
  if (!text) return false;
  for (auto v = responder; v; v = v->superview())
    if (dynamic_cast<VeltoWebView*>(v.get())) return false;
  return true;
}

// The shown page keeps the window when it has exclusive frames, when the window has a sheet, or
// when a visible child window overlaps the page's rect. The rect's origin is converted to screen
// coordinates for that test.
bool holdsItsWindow(const VeltoWebView& shown) {
  auto window = shown.window();
  if (shown.reports().exclusiveFrames && !shown.reports().exclusiveFrames->empty()) return true;
  if (window->attachedSheet()) return true;
  appkit::NSRect rect = velto_panes::InWindow(shown);
  rect.origin = window->convertPointToScreen(rect.origin);
  for (const auto& child : window->childWindows())
    if (child->isVisible() && !child->frame().intersection(rect).isEmpty()) return true;
  return false;
}

}  // namespace

// Only a live, idle, unsplit tab showing an http, https or file URL can be revealed first. The
// profile comparison is made against the first other visible view only; with none, the answer is
// false.
bool VeltoWebView::revealsFirst() const {
  if (!tab_ || tab_->closed() || tab_->discarded() || reports_.crashed || life_.phase == 3) return false;
  if (visible_ || reveal_.active || warm_ || standalone_ || VeltoTabInSplit(transferKey().c_str())) return false;
  const std::string& url = tab_->url();
  if (!url.starts_with("https:") && !url.starts_with("http:") && !url.starts_with("file:")) return false;
  for (const auto& other : velto_panes::ViewsIn(window()))
    if (other.get() != this && other->visible_) return other->tab_ && other->tab_->profile() == tab_->profile();
  return false;
}

// Decides on a left mouse-down whether to reveal the pressed tab natively. The hit view's
// ancestors, up to the content view, are searched for a tab item tag, and a control met first
// refuses. The press is recorded, and its take-back queued, before the click-count, modifier and
// other checks, so the UI can still claim a refused press. Returns true only when this view ends
// up natively revealed.
bool VeltoWebView::revealForPress(const appkit::EventRef& event) {
  if (!nativeTabSwitch() || !event || event->type() != appkit::NSEventType::leftMouseDown) return false;
  appkit::WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
  if (!window) return false;
  appkit::ViewRef hit = hitInWindow(event, window);
  // In a window that is not key, a hit view that does not accept the first mouse is ignored, as if
  // nothing were hit.
  if (hit && !window->isKeyWindow() && !hit->acceptsFirstMouse(event)) hit = nullptr;
  std::string tag, key;
  for (appkit::ViewRef v = hit; v && v != window->contentView(); v = v->superview()) {
    std::string id = velto_panes::ReactTagOf(v);
    // The key is the text after the first colon, and it must not be empty: "tab-switch:B" gives
    // "B", and "tab-switch:" is skipped.
    if ((id.starts_with("tab-switch:") || id.starts_with("tab-selected:")) && id.find(':') + 1 < id.size()) {
      tag = id;
      key = id.substr(id.find(':') + 1);
      break;
    }
    if (isControl(v)) return false;
  }
  if (key.empty()) return false;
  // The event timestamp, in seconds, is passed in milliseconds.
  int64_t press = int64_t(VeltoTabPressBegan(key.c_str(), event->timestamp() * 1000));
  takeBackPressesUnheardUpTo(press);
  constexpr uint64_t kModifiers = 0x1e0000;
  // A multi-click or a press with any bit of kModifiers set, such as a ⌘-click, stops here, after
  // the press is recorded.
  if (event->clickCount() > 1 || (event->modifierFlags() & kModifiers)) return false;
  auto view = velto_panes::ViewForKey(key);
  if (!view || view->window() != window) return false;
  // Pressing the item of the tab already shown ends any pending native reveal in the window.
  if (view->visible_) {
    dropNativeRevealsInWindow(window);
    return false;
  }
  // An existing native reveal adopts the newer press even when a check below refuses, so later
  // drops by press compare against it.
  if (view->reveal_.native) view->reveal_.press = press;
  if (velto_panes::IsRiredoWindow(window) || typingOutsidePages(window) || VeltoTabInSplit(key.c_str()) ||
      tag.starts_with("tab-selected:") || !view->revealsFirst())
    return false;
  auto shown = view->revealableOver(true);
  if (!shown || holdsItsWindow(*shown)) return false;
  endRevealsWhenTheWindowIsLeft();
  bool wasOnScreen = replaceRevealsInWindow(window, view);
  // replaceRevealsInWindow may still fail to reveal, since revealAhead rechecks without allow.
  if (!view->reveal_.active) return false;
  view->reveal_.native = true;
  view->reveal_.press = press;
  VeltoFieldMark(pressMark(press).c_str(), "nativePress", VeltoFieldEventTime(event.get()));
  view->noteOnScreenAhead(wasOnScreen);
  return true;
}

void VeltoWebView::takeBackPressesUnheardUpTo(int64_t press) {
  // Two full passes through the main queue and the JavaScript thread first: a press the UI
  // handles in that time is claimed and left alone.
  dispatch::Queue::main().async([press] {
    runOnJavaScriptThread([press] {
      dispatch::Queue::main().async([press] {
        runOnJavaScriptThread([press] {
          uint64_t taken[64];
          // At most 64 unheard presses are taken per call, and each is dropped.
          size_t count = VeltoTabPressesTakeUnheard(uint64_t(press), taken, 64);
          for (size_t i = 0; i < count; ++i) dropTabPress(int64_t(taken[i]));
        });
      });
    });
  });
}

// ---- Offered pages in front.

bool VeltoWebView::onlyShownInWindow() const {
  // True only for a visible, opaque, unhidden, idle view that is alone in its window: no other
  // view is visible, warm or revealed.
  auto w = window();
  if (!visible_ || warm_ || reveal_.active || standalone_ || life_.phase == 3 || !w || alphaValue() < 1 ||
      isHiddenOrHasHiddenAncestor())
    return false;
  for (const auto& other : velto_panes::ViewsIn(w))
    if (other.get() != this && (other->visible_ || other->warm_ || other->reveal_.active)) return false;
  return true;
}

// Puts an offered page of a new tab next to this view's own page, positioned relative to it, at
// the view's bounds. Only one page is fronted at a time, and it needs the same profile and a sole
// shown view. A 5 s timeout carrying the front generation removes it unless dropFront has run
// since.
void VeltoWebView::frontPage(const appkit::ViewRef& page, const engine::ProfileRef& profile) {
  auto own = velto_panes::PageOf(*this);
  if (!reveal_.frontedPage.expired() || devtoolsView() || !own || own->superview().get() != this || own->isHidden() ||
      !tab_ || tab_->profile() != profile || !onlyShownInWindow())
    return;
  page->setFrame(bounds());
  page->setHidden(false);
  addSubview(page, true, own);
  reveal_.frontedPage = page;
  velto_panes::TraceVisibility(transferKey() + " fronts a new tab's page");
  uint64_t generation = ++reveal_.frontGeneration;
  dispatch::Queue::main().after(5s, [weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    auto view = weak.lock();
    if (view && view->reveal_.frontGeneration == generation) view->dropFront();
  });
}

// Bumping the generation voids the pending timeout. The page is removed only while it is still
// this view's subview, so a page another view has adopted stays where it is.
void VeltoWebView::dropFront() {
  auto page = reveal_.frontedPage.lock();
  reveal_.frontedPage.reset();
  ++reveal_.frontGeneration;
  if (page && page->superview().get() == this) page->removeFromSuperview();
}
