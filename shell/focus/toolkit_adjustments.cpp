/*
 * Adds or wraps single methods on AppKit and RCT runtime classes at runtime, or registers
 * observers, to adjust text selection, menu validation, hover, key input and scroll views. Each
 * install function returns unchanged when its class is missing or already has what it would add,
 * except for the wrapping ones, which wrap again each time they are called. `StripWheel::redirect`
 * turns vertical wheel ticks over tagged horizontal strips into horizontal scrolling.
 */
#include "shell/focus/toolkit_adjustments.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "pages/input_source_keys.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"

namespace {

using appkit::EventRef;
using IdAction = void(const runtime::Id&);

constexpr runtime::Selector<IdAction> kSelectAll{"selectAll:"};
constexpr runtime::Selector<IdAction> kSelectText{"selectText:"};
constexpr runtime::Selector<IdAction> kSubmenuAction{"submenuAction:"};
constexpr runtime::Selector<runtime::Id()> kCurrentEditor{"currentEditor"};
constexpr runtime::Selector<void()> kMarkHoverDirty{"velto_markHoverDirty"};
constexpr runtime::Selector<bool(const EventRef&, const velto::Value&)> kMatchesFilter{"event:matchesFilter:"};
constexpr runtime::Selector<bool(const std::string&, const runtime::Id&)> kTryToPerform{"tryToPerform:with:"};
constexpr runtime::Selector<void(appkit::NSRect)> kInitWithFrame{"initWithFrame:"};
constexpr runtime::Selector<void(bool)> kSetAutomaticallyAdjustsContentInsets{"setAutomaticallyAdjustsContentInsets:"};

// Sends the action up from a responder: the first on the way that answers it performs it.
bool tryToPerform(const std::shared_ptr<appkit::NSResponder>& start, const std::string& action, const runtime::Id& sender) {
  for (auto responder = start; responder; responder = responder->nextResponder()) {
    if (responder->responds(kTryToPerform)) return responder->send(kTryToPerform, action, sender);
    runtime::Selector<IdAction> selector{action};
    if (responder->responds(selector)) {
      responder->send(selector, sender);
      return true;
    }
  }
  return false;
}

}  // namespace

void installTextFieldSelectAll() {
  runtime::Class* field = &appkit::NSTextField::runtimeClass();
  // Only a method defined on NSTextField itself counts; an inherited one is replaced by this.
  if (field->ownMethod(kSelectAll.name)) return;
  field->method(kSelectAll, [](runtime::Object& self, const runtime::Id& sender) {
    if (self.responds(kCurrentEditor)) {
      // While the field is being edited its editor selects all. Otherwise `selectText:` selects
      // the field's text.
      if (runtime::Id editor = self.send(kCurrentEditor); editor && editor->responds(kSelectAll)) {
        editor->send(kSelectAll, sender);
        return;
      }
    }
    if (self.responds(kSelectText)) self.send(kSelectText, sender);
  });
}

void installViewSelectAll() {
  runtime::Class* view = runtime::Class::named("RCTView");
  runtime::Class* handledKey = runtime::Class::named("RCTHandledKey");
  // Needs both classes and the class-level filter method. It returns when RCTView already defines
  // its own `selectAll:`.
  if (!view || !handledKey || !handledKey->classObject().responds(kMatchesFilter) || view->ownMethod(kSelectAll.name))
    return;
  view->method(kSelectAll, [handledKey](runtime::Object& self, const runtime::Id& sender) {
    auto* me = dynamic_cast<appkit::NSView*>(&self);
    if (!me) return;
    if (auto window = me->window()) {
      // Builds a Command-A key down for the view's window. If the view's declared `keyDownEvents`
      // array accepts it, or an empty value when none is declared, the view receives it as a key
      // press.
      auto commandA = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {0, 0}, appkit::NSEventModifierFlags::command,
                                                appkit::CACurrentMediaTime(), window->windowNumber(), {"a", "a", 0, false});
      velto::Value declared = self.valueForKey("keyDownEvents");
      velto::Value filter = declared.isArray() ? declared : velto::Value();
      if (handledKey->classObject().send(kMatchesFilter, commandA, filter)) {
        me->keyDown(commandA);
        return;
      }
    }
    // Without a window, or without a matching filter, the action goes up the chain from the next
    // responder.
    tryToPerform(me->nextResponder(), std::string(kSelectAll.name), sender);
  });
}

void installSubmenuAction() {
  runtime::Class& menu = appkit::NSMenu::runtimeClass();
  if (menu.instancesRespondTo(kSubmenuAction.name)) return;
  // Menus answer the action their submenu items carry, so validation never disables them.
  menu.method(kSubmenuAction, [](runtime::Object&, const runtime::Id&) {});
}

void installHoverAfterWindowMoves() {
  runtime::Class* view = runtime::Class::named("RCTView");
  if (!view || !view->classObject().responds(kMarkHoverDirty)) return;
  // Observers are registered for every window and never removed, so calling this twice sends each
  // notification twice.
  for (const char* name : {appkit::NSWindowDidMoveNotification, appkit::NSWindowDidChangeScreenNotification,
                           appkit::NSWindowDidChangeBackingPropertiesNotification,
                           appkit::NSApplicationDidChangeScreenParametersNotification})
    foundation::NotificationCenter::defaultCenter().addObserver(name, nullptr, [view](const foundation::Notification&) {
      view->classObject().send(kMarkHoverDirty);
    });
}

void installInputSourceKeys() {
  velto_runtime::ReplaceMethod(
      &appkit::NSTextView::runtimeClass(), appkit::sel::keyDown,
      [](runtime::Implementation<void(const EventRef&)> previous) -> runtime::Implementation<void(const EventRef&)> {
        return [previous](runtime::Object& self, const EventRef& event) {
          // Events that the input-source keys consume never reach the text view.
          if (pages::InputSourceKeys::consume(event)) return;
          previous(self, event);
        };
      });
}

void installScrollViewInsetFix() {
  runtime::Class* scroll = runtime::Class::named("RCTCustomScrollView");
  if (!scroll) return;
  velto_runtime::ReplaceMethod(
      scroll, kInitWithFrame,
      [](runtime::Implementation<void(appkit::NSRect)> previous) -> runtime::Implementation<void(appkit::NSRect)> {
        return [previous](runtime::Object& self, appkit::NSRect frame) {
          // Insets are turned off after the original init, so the setting it makes is overridden.
          previous(self, frame);
          if (dynamic_cast<appkit::NSScrollView*>(&self) && self.responds(kSetAutomaticallyAdjustsContentInsets))
            self.send(kSetAutomaticallyAdjustsContentInsets, false);
        };
      });
}

void installStripWheel() {
  runtime::Class* scroll = runtime::Class::named("RCTCustomScrollView");
  if (!scroll) return;
  velto_runtime::ReplaceMethod(
      scroll, appkit::sel::scrollWheel,
      [](runtime::Implementation<void(const EventRef&)> previous) -> runtime::Implementation<void(const EventRef&)> {
        return [previous](runtime::Object& self, const EventRef& event) {
          auto* scrollView = dynamic_cast<appkit::NSScrollView*>(&self);
          if (scrollView && event && StripWheel::redirect(*event, *scrollView)) return;
          previous(self, event);
        };
      });
}

namespace StripWheel {

const std::set<std::string>& identifiers() {
  // Accessibility identifiers marking strips whose wheel ticks scroll sideways.
  static const std::set<std::string> tagged{"velto-top-strip", "velto-tab-switcher"};
  return tagged;
}

namespace {
bool tagged(const appkit::NSView* view) {
  if (!view) return false;
  velto::Value identifier = view->valueForKey("accessibilityIdentifier");
  // A missing or non-string identifier is untagged.
  return identifier.isString() && identifiers().count(identifier.asString());
}
}  // namespace

bool redirect(const appkit::NSEvent& event, appkit::NSScrollView& scrollView) {
  // Only discrete wheel ticks count: no gesture or momentum phase, no precise deltas, and no
  // Shift.
  if (event.phase() != appkit::NSEventPhase::none || event.momentumPhase() != appkit::NSEventPhase::none ||
      event.hasPreciseScrollingDeltas() || (event.modifierFlags() & appkit::NSEventModifierFlags::shift))
    return false;
  if (std::fabs(event.scrollingDeltaY()) <= std::fabs(event.scrollingDeltaX())) return false;
  // The scroll view or its direct superview must be tagged.
  if (!tagged(&scrollView) && !tagged(scrollView.superview().get())) return false;
  appkit::ViewRef document = scrollView.documentView();
  auto clip = scrollView.contentView();
  if (!document || !clip) return false;
  double x0 = clip->bounds().origin.x;
  double maxX = std::max(document->frame().size.width - clip->bounds().size.width, 0.0);
  // Each unit of vertical delta moves x by -40, clamped to the scrollable width. With x 100, a
  // document 1000 wide and a clip 400 wide, deltaY 1 gives 60, and deltaY -20 gives 600.
  double x = std::clamp(x0 + event.scrollingDeltaY() * -40, 0.0, maxX);
  // Moves under half a point are skipped, but the event is still consumed.
  if (std::fabs(x - x0) >= 0.5) scrollView.scrollToPoint({x, clip->bounds().origin.y});
  return true;
}

}  // namespace StripWheel
