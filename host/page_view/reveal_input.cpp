// Input during reveals: while a natively revealed page is on screen ahead of the tab switch (a
// reveal gap), keyboard focus, the address field and the title still belong to the old page.
// Input meant for pages of that window is held back (each held-back key or press sounds the alert
// once and is logged, so nothing typed vanishes silently), the UI's page identity is hidden,
// drops are refused, and focus asked for meanwhile is given once the gap closes.
#include <map>

#include "base/log.h"
#include "host/diagnostics/field_timing.h"
#include "host/page_view/page_panes.h"
#include "host/page_view/reveal_ledger.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/appkit/application.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using velto_panes::SelfOf;
using appkit::NSEventType;

// Views in the on-screen-ahead state, raised and lowered only where reveal_.onScreen flips so the
// two stay paired; zero lets every input path skip window lookups.
int gOnScreenAhead = 0;
// Per-key state indexed by the low byte of the key code; it outlives the gap, so a late up still
// matches its held-back down.
velto_reveal_ledger::KeyLedger gKeys;
// Held-back buttons and their windows; their drags and release stay held back even after the count
// drops to zero.
velto_reveal_ledger::PressLedger gPresses;
// The responder that was focused in a gap when a repeat came in; a key held into the gap passes
// its up only to this responder.
std::weak_ptr<appkit::NSResponder> gKeyHolder;
// Asked for each first key down held back in a gap; true means a shortcut ran, so no alert sounds.
std::function<bool(const appkit::EventRef&)> gAppWideKeys;

// A window's hidden page-identity views, each with its alpha from before the first hide.
struct HiddenIdentity {
  std::weak_ptr<appkit::NSWindow> window;
  std::vector<std::pair<std::weak_ptr<appkit::NSView>, double>> alphas;
};
// Each call drops entries of windows that are gone, so a pointer from hiddenIn lasts only until
// the next call or push_back.
std::vector<HiddenIdentity>& identityHidden() {
  static auto* h = new std::vector<HiddenIdentity>();
  std::erase_if(*h, [](const HiddenIdentity& e) { return e.window.expired(); });
  return *h;
}
HiddenIdentity* hiddenIn(const appkit::WindowRef& window) {
  for (auto& e : identityHidden())
    if (e.window.lock() == window) return &e;
  return nullptr;
}

// Stops descending at a tagged view, so tagged views nested inside one aren't collected.
void collectPageIdentity(const appkit::ViewRef& view, std::vector<appkit::ViewRef>& found) {
  if (!view) return;
  if (velto_panes::ReactTagOf(view) == "page-identity") return found.push_back(view);
  for (const auto& sub : view->subviews()) collectPageIdentity(sub, found);
}

void keepHitsWhileClear(const appkit::ViewRef& view, bool keep) {
  if (view->objectClass().findProperty("veltoKeepsHitsWhileClear")) view->setValueForKey("veltoKeepsHitsWhileClear", keep);
}

// The object is a view inside a page view that isn't standalone.
bool inTabPage(const std::shared_ptr<runtime::Object>& object) {
  // Only the nearest enclosing VeltoWebView decides, and a non-view object is never in a tab page.
  auto view = std::dynamic_pointer_cast<appkit::NSView>(object);
  for (auto v = view; v; v = v->superview())
    if (auto* page = dynamic_cast<VeltoWebView*>(v.get())) return !page->standalone();
  return false;
}

appkit::WindowRef windowOf(const appkit::NSEvent& event) { return appkit::NSWindow::withNumber(event.windowNumber()); }

// A refusal the user hears and the log keeps.
void refused(const char* what, const appkit::WindowRef& window) {
  appkit::NSBeep();
  velto::log::linef("[velto] ", velto::log::To::SystemLog,
                    "%s held back: a tab's page is shown ahead of the switch in window %ld", what,
                    window ? window->windowNumber() : 0L);
}

// Hit-tests from the content view's superview at the event's window location; null without a
// window or without that superview.
appkit::ViewRef hitUnderPointer(const appkit::NSEvent& event, const appkit::WindowRef& window) {
  appkit::ViewRef content = window ? window->contentView() : nullptr;
  appkit::ViewRef above = content ? content->superview() : nullptr;
  if (!above) return nullptr;
  return above->hitTest(above->convertPointFromView(event.locationInWindow(), nullptr));
}

}  // namespace

// Enters the state once per stay: for native reveals that have a window, when forced or opaque.
// The window is kept because leaveScreenAhead may run after the view has left it.
void VeltoWebView::noteOnScreenAhead(bool force) {
  if (!reveal_.native) return;
  bool opaque = !frameHold_.awaiting && alphaValue() >= 1;
  auto w = window();
  if (!reveal_.onScreen && (force || opaque) && w) {
    reveal_.onScreen = true;
    reveal_.onScreenIn = w;
    ++gOnScreenAhead;
    // These come after the flag and count are set, since revealGapIn reads them.
    hidePageIdentity();
    revealGapChangedIn(w);
  }
  // A forced entry may come before the view is opaque, so the timing marks wait for the first
  // opaque call.
  if (opaque && !reveal_.painted) {
    reveal_.painted = true;
    VeltoFieldMarkNow(("press:" + std::to_string(reveal_.press)).c_str(), "nativeReveal");
    VeltoFieldMarkAtCommit(transferKey().c_str(), "view");
  }
}

// A view hidden in a window leaves after 500 ms, unless a new reveal has changed the generation or
// the reveal is active again.
void VeltoWebView::leaveScreenAheadOnceGone() {
  if (!reveal_.onScreen) return;
  if (visible_ || !window()) return leaveScreenAhead();
  uint64_t generation = reveal_.generation;
  dispatch::Queue::main().after(500ms, [weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    auto view = weak.lock();
    if (view && view->reveal_.generation == generation && !view->reveal_.active) view->leaveScreenAhead();
  });
}

bool VeltoWebView::leavingScreenAhead() const { return !visible_ && window() && frameHold_.holding; }

void VeltoWebView::settleOnScreenAhead() {
  if (reveal_.onScreen && !(reveal_.active && reveal_.native) && !leavingScreenAhead()) leaveScreenAhead();
}

void VeltoWebView::leaveScreenAhead() {
  if (!reveal_.onScreen) return;
  reveal_.onScreen = false;
  --gOnScreenAhead;
  auto w = reveal_.onScreenIn.lock();
  reveal_.onScreenIn.reset();
  // While another view is still ahead in this window, its gap stays open, so identity stays hidden
  // and no focus is given.
  if (!w || revealGapIn(w)) return;
  if (HiddenIdentity* hidden = hiddenIn(w)) {
    auto alphas = hidden->alphas;
    velto_panes::WithoutAnimations([&] {
      for (const auto& [weak, alpha] : alphas)
        if (auto view = weak.lock()) {
          view->setAlphaValue(alpha);
          keepHitsWhileClear(view, false);
        }
    });
    std::erase_if(identityHidden(), [&](const HiddenIdentity& e) { return e.window.lock() == w; });
  }
  revealGapChangedIn(w);
  dispatch::Queue::main().async([] { focusPagesAskedAheadOfSwitch(); });
}

// A view seen before keeps its first saved alpha: one at 0.8 that is hidden twice is restored to
// 0.8, not 0.
void VeltoWebView::hidePageIdentity() {
  auto w = window();
  if (!w) return;
  HiddenIdentity* hidden = hiddenIn(w);
  if (!hidden) {
    identityHidden().push_back({w, {}});
    hidden = &identityHidden().back();
  }
  std::vector<appkit::ViewRef> found;
  collectPageIdentity(w->contentView(), found);
  velto_panes::WithoutAnimations([&] {
    for (const auto& view : found) {
      bool known = false;
      for (const auto& [weak, alpha] : hidden->alphas) known = known || weak.lock() == view;
      if (!known) hidden->alphas.emplace_back(view, view->alphaValue());
      keepHitsWhileClear(view, true);
      view->setAlphaValue(0);
    }
  });
}

// Runs before the main run loop next waits, once views mounted in this pass exist; skipped if the
// view is gone, has left the state, or a new reveal began.
void VeltoWebView::hidePageIdentityAfterMount() {
  uint64_t generation = reveal_.generation;
  auto weak = std::weak_ptr<VeltoWebView>(SelfOf(*this));
  foundation::RunLoop::main().addBeforeWaitingObserver(
      [weak, generation] {
        auto view = weak.lock();
        if (view && view->reveal_.onScreen && view->reveal_.generation == generation) view->hidePageIdentity();
      },
      false);
}

void VeltoWebView::acceptDropsIfShown() {
  // A tab page refuses drops while its window has a gap, even the page shown ahead; a standalone
  // page only needs to be visible.
  bool accept = visible_ && (standalone_ || !revealGapIn(window()));
  for (const auto& sub : subviews()) velto_web_view::AcceptDrops(sub, accept);
}

void VeltoWebView::askFocusAheadOfSwitch(bool onlyIfUnfocused) {
  auto& ask = focus_.askedAheadOfSwitch;
  // Merged asks keep onlyIfUnfocused only if every ask had it: true then false gives false.
  ask.onlyIfUnfocused = ask.asked ? ask.onlyIfUnfocused && onlyIfUnfocused : onlyIfUnfocused;
  ask.asked = true;
  ask.tab = tab_;
}

std::shared_ptr<VeltoWebView> VeltoWebView::onScreenAheadIn(const appkit::WindowRef& window) {
  if (gOnScreenAhead <= 0 || !window) return nullptr;
  for (const auto& view : velto_web_view::LiveViews())
    if (view->reveal_.onScreen && view->reveal_.onScreenIn.lock() == window) return view;
  return nullptr;
}

bool VeltoWebView::revealGapIn(const appkit::WindowRef& window) { return onScreenAheadIn(window) != nullptr; }

bool VeltoWebView::anyRevealGap() { return gOnScreenAhead > 0; }

void VeltoWebView::revealGapChangedIn(const appkit::WindowRef& window) {
  for (const auto& view : velto_panes::ViewsIn(window)) view->acceptDropsIfShown();
}

// From a non-view object, climbs accessibility parents to the first view, which decides; a missing
// property, or 256 steps without a view, refuses nothing.
bool VeltoWebView::refusesInputAheadOfSwitch(const runtime::Id& object) {
  if (gOnScreenAhead <= 0 || !object) return false;
  runtime::Id at = object;
  for (int step = 0; at && step < 256; ++step) {
    if (auto view = std::dynamic_pointer_cast<appkit::NSView>(at))
      return inTabPage(view) && revealGapIn(view->window());
    if (!at->objectClass().findProperty("accessibilityParent")) return false;
    at = at->objectForKey("accessibilityParent");
  }
  return false;
}

void VeltoWebView::setAppWideKeys(std::function<bool(const appkit::EventRef&)> block) { gAppWideKeys = std::move(block); }

bool VeltoWebView::skipsEventMonitors(const appkit::NSEvent& event) {
  if (event.type() == NSEventType::keyDown) return event.keyCode() == 102 || event.keyCode() == 104;
  return event.type() == NSEventType::keyUp && (event.modifierFlags() & appkit::NSEventModifierFlags::command);
}

bool VeltoWebView::swallowsKeyAheadOfSwitch(const appkit::NSEvent& event) {
  uint16_t code = event.keyCode();
  bool modifier = event.type() == NSEventType::flagsChanged;
  bool down = event.type() == NSEventType::keyDown;
  bool repeat = down && event.isARepeat();
  // Flags-changed events carry no down or up of their own, so this comes from the flags.
  if (modifier) down = velto_reveal_ledger::ModifierIsDown(code, event.modifierFlags());
  appkit::WindowRef window;
  // The window is looked up only when a gap exists somewhere, or for a key held into one (both
  // bits set).
  if (gOnScreenAhead > 0 || (gKeys.passed[code & 0xff] && gKeys.swallowed[code & 0xff])) window = windowOf(event);
  auto responder = window ? window->firstResponder() : nullptr;
  bool inGap = window && gOnScreenAhead > 0 && revealGapIn(window) && inTabPage(responder);
  // This responder becomes the holder whose later up gets through.
  if (inGap && repeat) gKeyHolder = responder;
  bool holder = responder && responder == gKeyHolder.lock();
  bool swallowed = gKeys.Swallows(code, down, repeat, inGap, holder);
  // Only a first down sounds and logs; its repeats and its up are held back silently.
  if (event.type() == NSEventType::keyDown && inGap && !repeat) {
    // The app's own shortcuts still work; a key nothing takes is refused aloud.
    bool performed = false;
    if (gAppWideKeys) {
      auto held = std::static_pointer_cast<appkit::NSEvent>(const_cast<appkit::NSEvent&>(event).shared_from_this());
      performed = gAppWideKeys(held);
    }
    if (!performed) refused("a key", window);
  }
  return swallowed;
}

bool VeltoWebView::swallowsAheadOfSwitch(const appkit::NSEvent& event) {
  NSEventType type = event.type();
  if (type == NSEventType::keyDown || type == NSEventType::keyUp || type == NSEventType::flagsChanged)
    return swallowsKeyAheadOfSwitch(event);
  using K = velto_reveal_ledger::PressLedger::Kind;
  std::optional<K> kind;
  switch (type) {
    case NSEventType::leftMouseDown: case NSEventType::rightMouseDown: case NSEventType::otherMouseDown:
      kind = K::down;
      break;
    case NSEventType::leftMouseUp: case NSEventType::rightMouseUp: case NSEventType::otherMouseUp:
      kind = K::up;
      break;
    case NSEventType::leftMouseDragged: case NSEventType::rightMouseDragged: case NSEventType::otherMouseDragged:
      kind = K::drag;
      break;
    default: break;
  }
  // Without a gap, only a held-back press's events go on; for example, the up of a press held back
  // before the gap closed.
  if (gOnScreenAhead <= 0 && (!kind || gPresses.held == 0)) return false;
  bool overPage = false;
  // Ups and drags follow their down through the ledger, so only downs (while the app is active)
  // and non-press events look under the pointer.
  if (gOnScreenAhead > 0 && kind != K::up && kind != K::drag &&
      (kind != K::down || appkit::NSApplication::shared().isActive())) {
    appkit::WindowRef window = windowOf(event);
    if (window && revealGapIn(window)) overPage = inTabPage(hitUnderPointer(event, window));
  }
  // A non-press event is held back only when it lands on a tab page in a gap window.
  if (!kind) return overPage;
  // Other buttons use their own number, which the ledger wraps modulo 32.
  long button = type == NSEventType::leftMouseDown || type == NSEventType::leftMouseUp || type == NSEventType::leftMouseDragged
                    ? 0
                : type == NSEventType::rightMouseDown || type == NSEventType::rightMouseUp || type == NSEventType::rightMouseDragged
                    ? 1
                    : event.buttonNumber();
  bool swallowed = gPresses.Swallows(button, *kind, event.windowNumber(), overPage);
  if (swallowed && kind == K::down) refused("a mouse press", windowOf(event));
  return swallowed;
}

void VeltoWebView::focusPagesAskedAheadOfSwitch() {
  for (const auto& view : velto_web_view::LiveViews()) {
    auto w = view->window();
    if (revealGapIn(w)) continue;
    if (view->visible_ && view->focus_.onActivate) view->schedulePainting();
    auto& ask = view->focus_.askedAheadOfSwitch;
    if (!ask.asked) continue;
    // Cleared before the checks, so an ask that is dropped is never retried.
    ask.asked = false;
    if (!w || !view->tab_ || ask.tab.lock() != view->tab_) continue;
    auto responder = w->firstResponder();
    // Focus is given when nothing or the window itself is focused, or, unless onlyIfUnfocused,
    // when a tab page is; focus held elsewhere stays.
    bool give = !responder || responder == w || (!ask.onlyIfUnfocused && inTabPage(responder));
    if (!give) continue;
    if (view->visible_) view->focusPage();
    else focusVisiblePageIn(w);
  }
}
