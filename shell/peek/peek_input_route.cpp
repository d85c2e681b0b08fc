/*
 * Reroutes mouse and scroll events for peek stages. An application-wide monitor offers each event
 * to the stages in the event's window, and the first stage that rebuilds it replaces the original.
 * PeekStage::remap converts the point through the inverse of the page transform and tracks the
 * press, so a drag keeps the mapping it started with. It then notes the routed event, and
 * stageHitTest uses matches() to recognise that event and hit-test the unscaled page. Hit testing
 * for the rest of the stage chooses among scrim, card chrome and page by phase and by where the
 * point falls.
 */
#include "shell/peek/peek_input_route.h"

#include <cmath>

#include "platform/appkit/application.h"
#include "shell/peek/peek_stage.h"
#include "shell/views/view_support.h"

namespace peek {
namespace {

using appkit::NSEventType;
using Phase = PeekMotion::Phase;

// One process-wide record of the last routed event, overwritten by each note. It holds the stage
// weakly, so a stage that is gone simply no longer matches.
std::optional<PeekInputRoute::Routed>& routed() {
  static auto* r = new std::optional<PeekInputRoute::Routed>();
  return *r;
}

bool isDown(NSEventType t) {
  return t == NSEventType::leftMouseDown || t == NSEventType::rightMouseDown || t == NSEventType::otherMouseDown;
}
bool isUp(NSEventType t) {
  return t == NSEventType::leftMouseUp || t == NSEventType::rightMouseUp || t == NSEventType::otherMouseUp;
}
bool isDragged(NSEventType t) {
  return t == NSEventType::leftMouseDragged || t == NSEventType::rightMouseDragged ||
         t == NSEventType::otherMouseDragged;
}

bool inside(const appkit::NSRect& r, appkit::NSPoint p) {
  return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY();
}

}  // namespace

void PeekInputRoute::note(Routed r) { routed() = std::move(r); }

void PeekInputRoute::install() {
  static std::weak_ptr<appkit::NSApplication> installedIn;
  uint64_t mask = 0;
  for (NSEventType t : {NSEventType::leftMouseDown, NSEventType::leftMouseUp, NSEventType::leftMouseDragged,
                        NSEventType::rightMouseDown, NSEventType::rightMouseUp, NSEventType::rightMouseDragged,
                        NSEventType::otherMouseDown, NSEventType::otherMouseUp, NSEventType::otherMouseDragged,
                        NSEventType::mouseMoved, NSEventType::scrollWheel})
    mask |= appkit::eventMask(t);
  // Only the button, drag, move and scroll types collected above reach the handler.
  views::monitorOncePerApplication(installedIn, mask, [](const appkit::EventRef& event) -> appkit::EventRef {
    views::EventPlace place = views::placeOfEvent(*event);
    // An event with no window passes through unchanged.
    if (!place.window) return event;
    for (const auto& stage : PeekStage::stages()) {
      if (stage->window() != place.window) continue;
      // Only stages in the event's window are asked. The first rebuilt event wins, and later
      // stages are not consulted.
      if (auto rebuilt = stage->remap(event, place.location)) return rebuilt;
    }
    return event;
  });
}

appkit::EventRef PeekInputRoute::moved(const appkit::NSEvent& event, appkit::NSPoint target,
                                       const appkit::WindowRef& window) {
  if (!window) return nullptr;
  NSEventType type = event.type();
  if (isDown(type) || isUp(type) || isDragged(type) || type == NSEventType::mouseMoved) {
    // Other-button events are rebuilt with their button number. Left, right and move events go
    // through the plain mouse constructor with their pressure.
    if (type == NSEventType::otherMouseDown || type == NSEventType::otherMouseUp || type == NSEventType::otherMouseDragged)
      return appkit::NSEvent::otherMouseEvent(type, target, event.modifierFlags(), event.timestamp(),
                                              window->windowNumber(), event.clickCount(), event.buttonNumber());
    return appkit::NSEvent::mouseEvent(type, target, event.modifierFlags(), event.timestamp(), window->windowNumber(),
                                       event.clickCount(), event.pressure());
  }
  if (type == NSEventType::scrollWheel) {
    // Scrolls keep every field of the incoming one; only where they land and the window under the
    // pointer change.
    if (event.windowNumber() != 0 && event.windowNumber() != window->windowNumber()) return nullptr;
    appkit::NSEvent::ScrollFields fields;
    fields.deltaX = event.scrollingDeltaX();
    fields.deltaY = event.scrollingDeltaY();
    fields.hasPreciseScrollingDeltas = event.hasPreciseScrollingDeltas();
    fields.phase = event.phase();
    fields.momentumPhase = event.momentumPhase();
    return appkit::NSEvent::scrollEvent(target, event.modifierFlags(), event.timestamp(), window->windowNumber(), fields);
  }
  // Any other type gets no rebuilt event.
  return nullptr;
}

bool PeekInputRoute::matches(const PeekStage& stage, appkit::NSPoint windowPoint) {
  const auto& r = routed();
  if (!r || r->stage.lock().get() != &stage) return false;
  appkit::EventRef current = appkit::NSApplication::shared().currentEvent();
  // The current event must carry the noted timestamp, and the point must lie within less than 1 on
  // each axis. Noted (100, 200) matches (100.5, 199.6) but not (101, 200).
  if (!current || current->timestamp() != r->timestamp) return false;
  return std::fabs(windowPoint.x - r->point.x) < 1 && std::fabs(windowPoint.y - r->point.y) < 1;
}

// ---- The stage's side of the route.

bool PeekStage::mapsInput() const {
  // No mapping happens in full screen, while the frame carries a mesh, or while idle or waiting.
  // Otherwise input is mapped only when the page transform moves the page at all.
  if (motion.geometry.fullscreen || !lastFrame.to.empty() || motion.phase == Phase::idle ||
      motion.phase == Phase::waiting)
    return false;
  return !lastFrame.page.isIdentity();
}

bool PeekStage::owns(const appkit::WindowRef& w, appkit::NSPoint pointInWindow) const {
  // The hit must land on the stage or inside it, so views stacked above the stage keep their
  // events.
  appkit::ViewRef hit = views::hitInWindow(w, pointInWindow);
  return hit && (hit.get() == this || hit->isDescendantOf(*this));
}

// A press or scroll during waiting or entering ends the entrance at once, on a visible stage with
// gestures that is not in full screen.
std::optional<PeekAffine> PeekStage::settlesEntrance(const appkit::NSEvent& event, appkit::NSPoint p) {
  NSEventType type = event.type();
  if (!isDown(type) && type != NSEventType::scrollWheel) return std::nullopt;
  if (isHiddenOrHasHiddenAncestor() || !gestures_ || motion.geometry.fullscreen) return std::nullopt;
  if (motion.phase != Phase::waiting && motion.phase != Phase::entering) return std::nullopt;
  PeekFrame f = lastFrame;
  std::optional<PeekAffine> answer;
  // While waiting, meshing, or in a warping entrance, the click target is the rest rectangle and
  // no transform is returned. Otherwise the target is the drawn page, and the page transform at
  // click time is returned so the press maps to where the page was drawn.
  if (motion.phase == Phase::waiting || !f.to.empty() || motion.warpingEntrance()) {
    if (!inside(motion.geometry.rest, p)) return std::nullopt;
  } else {
    if (!inside(f.shownPage, p)) return std::nullopt;
    answer = f.page;
  }
  double t = appkit::CACurrentMediaTime();
  // Renders only when settleEntrance actually changed the state.
  if (motion.settleEntrance(t)) render(t);
  return answer;
}

appkit::EventRef PeekStage::remap(const appkit::EventRef& event, appkit::NSPoint pointInWindow) {
  appkit::NSPoint p = convertPointFromView(pointInWindow, nullptr);
  std::optional<PeekAffine> settled = settlesEntrance(*event, p);
  auto w = window();
  if (!w) return nullptr;
  // There is nothing to do unless the page is displaced, an entrance was just settled, or a press
  // is holding a saved mapping.
  if (!mapsInput() && !settled && !pressMapping) return nullptr;
  bool in = settled.has_value() || inside(lastFrame.shownPage, p);
  PeekAffine T = settled.value_or(lastFrame.page);
  NSEventType type = event->type();
  // Ups and drags follow their press: they are routed only if the press went to the page, and they
  // use the transform saved at the press when there is one. An up then clears the press state.
  if (isUp(type) || isDragged(type)) {
    if (!pressInPage) return nullptr;
    if (pressMapping) T = *pressMapping;
    if (isUp(type)) {
      pressInPage = false;
      pressMapping.reset();
    }
  } else if (isDown(type)) {
    // A press is routed only when it falls on the shown page, or has just settled an entrance, and
    // the stage owns the point.
    pressInPage = in && owns(w, pointInWindow);
    if (!pressInPage) {
      pressMapping.reset();
      return nullptr;
    }
    // Saves the settled transform, or nothing when the press used the current frame's transform.
    pressMapping = settled;
  } else {
    // Moves and scrolls are routed individually; each must fall on the page and be owned by the
    // stage.
    if (!in || !owns(w, pointInWindow)) return nullptr;
  }
  // Inverts T. With s 0.5, tx 100 and ty 50, the point (150, 100) maps back to (100, 100) in the
  // page's own position.
  appkit::NSPoint target{(p.x - T.tx) / T.s, (p.y - T.ty) / T.s};
  appkit::NSPoint inWindow = convertPointToView(target, nullptr);
  appkit::EventRef rebuilt = PeekInputRoute::moved(*event, inWindow, w);
  if (!rebuilt) return nullptr;
  // Notes the original timestamp, which the rebuilt event keeps, so matches() can recognise it
  // when it comes back through hit testing.
  PeekInputRoute::note({std::dynamic_pointer_cast<PeekStage>(view()), inWindow, event->timestamp()});
  return rebuilt;
}

appkit::ViewRef PeekStage::stageHitTest(appkit::NSPoint pointInSuperview) {
  auto sup = superview();
  // A hidden, transparent or detached stage takes no hits.
  if (isHidden() || alphaValue() <= 0 || !sup) return nullptr;
  appkit::NSPoint p = convertPointFromView(pointInSuperview, sup.get());
  // Points outside the bounds, or any point once the motion is finished, fall through to views
  // beneath.
  if (!inside(bounds(), p) || motion.phase == Phase::finished) return nullptr;
  appkit::ViewRef self = view();
  // When a container finds nothing, the stage takes the hit itself, so the point does not reach
  // views beneath it.
  auto orSelf = [&self](appkit::ViewRef hit) { return hit ? hit : self; };
  // During a mesh, a warping entrance, or waiting, the card area is absorbed by the stage. Outside
  // the card, only the scrim's own hit test applies, unless the scrim is effectively hidden.
  if (!lastFrame.to.empty() || motion.warpingEntrance() || motion.phase == Phase::waiting) {
    if (inside(shownCard(), p) || (scrim->hitsOnlyWhenShown && scrim->shownOpacity() < 0.01)) return self;
    return orSelf(scrim->plainHitTest(p));
  }
  if (PeekInputRoute::matches(*this, convertPointToView(p, nullptr)))
    return orSelf(page->plainHitTest(lastFrame.page.apply(p)));
  if (motion.geometry.fullscreen || motion.phase == Phase::idle)
    return views::callInherited(runtimeClass(), appkit::sel::hitTest, *this, pointInSuperview);
  if (inside(lastFrame.shownPage, p)) return orSelf(page->plainHitTest(p));
  // The card area outside the page belongs to the chrome while it is visible. Otherwise the stage
  // absorbs the point.
  if (inside(shownCard(), p)) {
    if (chrome->shownOpacity() < 0.01) return self;
    return orSelf(chrome->plainHitTest(p));
  }
  // Everything else in bounds goes to the scrim, or to the stage when the scrim is effectively
  // invisible.
  if (scrim->shownOpacity() < 0.01) return self;
  return orSelf(scrim->plainHitTest(p));
}

}  // namespace peek
