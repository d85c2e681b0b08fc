/*
 * Holds key events for one window at a time and later replays them through sendEvent. An
 * application-wide local monitor, installed once, swallows the events into the current Held
 * record. Each hold also adds a firstResponder observer and notification observers for the window
 * resigning key or closing, and for any window becoming key. keyed retargets the held keys to the
 * window and sends the leading shortcut keys. The rest go out when the observer sees a text or
 * page view take first responder, and end either sends everything or hands the key-downs to
 * FocusHandoff as a refusal. Every callback checks that the singleton and the Held it captured are
 * still current, so a new hold or a reset leaves old callbacks doing nothing.
 */
#include "shell/focus/type_ahead_hold.h"

#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

using appkit::EventRef;
using Refusal = FocusHandoff::Refusal;

// A reference to the pointer, so resetForTesting can swap in a fresh instance. The old one is
// never deleted, so callbacks that captured it still hold a live object, and they are silenced by
// the instance() != self checks.
TypeAheadHold*& instance() {
  static TypeAheadHold* hold = new TypeAheadHold();
  return hold;
}

// Plain typing is delivered only once one of these responders is first responder.
bool takesTyping(const std::shared_ptr<appkit::NSResponder>& responder) {
  return responder && (responder->isKindOf(appkit::NSTextView::runtimeClass()) || FocusHandoff::isPageView(responder));
}

// The window's object address is what notifications carry as sender, and anotherWindowBecameKey
// compares note.object against it.
const void* senderOf(const appkit::WindowRef& window) { return static_cast<const runtime::Object*>(window.get()); }

}  // namespace

TypeAheadHold& TypeAheadHold::shared() { return *instance(); }

void TypeAheadHold::resetForTesting() {
  TypeAheadHold* old = instance();
  // The old monitor and observers are removed here, because they refer to the instance being
  // replaced.
  if (old->monitor_) appkit::NSApplication::shared().removeMonitor(old->monitor_);
  if (old->held_) {
    for (uint64_t token : old->held_->watches) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  }
  instance() = new TypeAheadHold();
}

appkit::WindowRef TypeAheadHold::heldWindow() const { return held_ ? held_->window.lock() : nullptr; }
size_t TypeAheadHold::heldKeys() const { return held_ ? held_->keys.size() : 0; }

void TypeAheadHold::hold(const appkit::WindowRef& window) {
  // Any earlier hold ends first and its keys are refused as superseded; end does nothing when no
  // hold is current.
  end(false, Refusal::superseded);
  TypeAheadHold* self = this;
  // The monitor is added once and kept across holds; after a reset it hands every event back
  // unchanged.
  if (!monitor_)
    monitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
        appkit::eventMask(appkit::NSEventType::keyDown) | appkit::eventMask(appkit::NSEventType::keyUp),
        [self](const EventRef& event) -> EventRef { return instance() == self ? self->monitor(event) : event; });
  auto held = std::make_shared<Held>();
  held->window = window;
  std::weak_ptr<Held> weak = held;
  // Fires on each first-responder change, but acts only after keyed has run and only when the new
  // responder takes typing.
  held->firstResponderWatch = window->observe("firstResponder", [self, weak] {
    auto h = weak.lock();
    if (!h || instance() != self || self->held_ != h || !h->keyed) return;
    auto w = h->window.lock();
    if (!w || !takesTyping(w->firstResponder())) return;
    // Delivery waits for the next main-queue turn and checks again, since the hold may have ended
    // or been replaced in between.
    dispatch::Queue::main().async([self, weak] {
      auto again = weak.lock();
      if (again && instance() == self && self->held_ == again) self->end(true);
    });
  });
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The held window resigning key or closing drops the held keys with the windowLeft reason.
  for (const char* name : {appkit::NSWindowDidResignKeyNotification, appkit::NSWindowWillCloseNotification})
    held->watches.push_back(center.addObserver(name, senderOf(window), [self, weak](const foundation::Notification&) {
      auto h = weak.lock();
      if (h && instance() == self && self->held_ == h) self->end(false, Refusal::windowLeft);
    }));
  // A null sender observes every window that becomes key; anotherWindowBecameKey ignores the held
  // window itself.
  held->watches.push_back(center.addObserver(appkit::NSWindowDidBecomeKeyNotification, nullptr,
                                             [self, weak](const foundation::Notification& note) {
                                               auto h = weak.lock();
                                               if (h && instance() == self) self->anotherWindowBecameKey(h, note.object);
                                             }));
  held_ = held;
}

EventRef TypeAheadHold::monitor(const EventRef& event) {
  std::shared_ptr<Held> held = held_;
  if (!held) return event;
  auto window = held->window.lock();
  // passing is true while keyed resends the leading keys, so those resends are not caught a second
  // time.
  if (!window || held->passing) return event;
  // Before keyed, keys aimed at any window are held, including the window that is still key; after
  // it, only the held window's keys.
  if (held->keyed && event->windowNumber() != window->windowNumber()) return event;
  bool keyDown = event->type() == appkit::NSEventType::keyDown;
  bool commandHeld = (event->modifierFlags() & appkit::NSEventModifierFlags::command) != 0;
  // Once anything is queued, every later event is queued too (key-ups included) to keep the order.
  // With an empty queue, a key-down is taken before keyed; after keyed it is taken only without
  // Command, and a lone key-up passes. For example, after keyed with an empty queue, Command-L
  // passes straight through while a typed "a" is queued.
  if (!held->keys.empty() || (keyDown && (!held->keyed || !commandHeld))) {
    // With 256 already held, the 257th event ends the hold as queueFull and itself goes on unheld.
    if (held->keys.size() >= kMostKeys) {
      end(false, Refusal::queueFull);
      return event;
    }
    held->keys.push_back(event);
    return nullptr;
  }
  return event;
}

void TypeAheadHold::keyed(const appkit::WindowRef& window) {
  std::shared_ptr<Held> held = held_;
  // Runs once per hold and only for the held window; a later call, or a call for another window,
  // returns at once.
  if (!held || !window || held->window.lock() != window || held->keyed) return;
  held->keyed = true;
  // Keys typed while another window was key carry that window's number. They are rebuilt with the
  // same characters, key code, repeat flag, flags, location and timestamp, but with the held
  // window's number.
  for (EventRef& key : held->keys) {
    if (key->windowNumber() == window->windowNumber()) continue;
    appkit::NSEvent::KeyFields fields{key->characters(), key->charactersIgnoringModifiers(), key->keyCode(),
                                      key->isARepeat()};
    key = appkit::NSEvent::keyEvent(key->type(), key->locationInWindow(), key->modifierFlags(), key->timestamp(),
                                    window->windowNumber(), fields);
  }
  // If a responder that takes typing is already first responder, everything goes now when the
  // window is key, and is refused otherwise.
  if (takesTyping(window->firstResponder())) {
    if (window->isKeyWindow()) {
      end(true);
    } else {
      end(false, Refusal::windowLeft);
    }
    return;
  }
  if (!window->isKeyWindow()) {
    end(false, Refusal::windowLeft);
    return;
  }
  // Counts the leading run of events that are not plain key-downs, that is key-ups and Command
  // key-downs. For example, [Command-L down, Command-L up, a down, a up] gives 2: the shortcut is
  // sent now and the letter waits.
  size_t plain = 0;
  while (plain < held->keys.size() &&
         !(held->keys[plain]->type() == appkit::NSEventType::keyDown &&
           !(held->keys[plain]->modifierFlags() & appkit::NSEventModifierFlags::command)))
    ++plain;
  std::vector<EventRef> leading(held->keys.begin(), held->keys.begin() + static_cast<long>(plain));
  held->keys.erase(held->keys.begin(), held->keys.begin() + static_cast<long>(plain));
  // The passing flag is set around the sends, so the monitor lets them through instead of queuing
  // them behind the waiting letters.
  held->passing = true;
  for (const EventRef& key : leading) appkit::NSApplication::shared().sendEvent(key);
  held->passing = false;
}

void TypeAheadHold::anotherWindowBecameKey(const std::shared_ptr<Held>& held, const void* object) {
  // A become-key notice matters only for the current hold, and only before keyed has run.
  if (held_ != held || held->keyed) return;
  auto window = held->window.lock();
  if (!object && !window) return;
  // The held window itself becoming key is ignored here; keyed handles that case.
  if (object && window && object == senderOf(window)) return;
  auto named = keyOnReveal.lock();
  // keyOnReveal is cleared only when it names the held window, or when both are empty.
  if (named == window) keyOnReveal.reset();
  end(false, Refusal::windowLeft);
}

void TypeAheadHold::end(bool send) { end(send, Refusal::windowLeft); }

void TypeAheadHold::end(bool send, Refusal reason) {
  // held_ is taken first, so anything reached while sending or dropping sees no current hold.
  std::shared_ptr<Held> held = std::move(held_);
  held_.reset();
  if (!held) return;
  held->firstResponderWatch.reset();
  for (uint64_t token : held->watches) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  held->watches.clear();
  if (send) {
    // The keys are sent in the order they were typed.
    for (const EventRef& key : held->keys) appkit::NSApplication::shared().sendEvent(key);
  } else {
    dropped(held->keys, reason);
  }
}

void TypeAheadHold::dropped(const std::vector<EventRef>& keys, Refusal reason) {
  // Key-ups alone are no typing: nothing the user typed is lost when only they were held.
  std::vector<FocusHandoff::Input> downs;
  for (const EventRef& key : keys)
    if (key->type() == appkit::NSEventType::keyDown) downs.push_back(FocusHandoff::Input::keyDown(key));
  if (downs.empty()) return;
  // All the dropped key-downs go in one refusal, which is what keeps it to one beep per hold.
  FocusHandoff::shared().refuse(reason, downs, std::nullopt);
}
