/*
 * Replaces the touch handler's began, moved, ended, cancelled and index-lookup methods and its
 * left and right mouse-down entry points, and adds a menu-release method. Incoming events are
 * matched to recorded touches so that one batch never claims a touch twice. Each handler that
 * begins touches joins a process-wide weak registry, and a menu-tracking observer walks that
 * registry to cancel everything. Touches dropped without a release pass through
 * cancelWithoutRelease, which adds to an atomic counter exposed on the class. install does all of
 * this once, through a static initializer.
 */
#include "uikit-adaptations/touch_release.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/appkit/notification_names.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/touch_handler.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/weak_set.h"

namespace uikit::touch_release {
namespace {

using appkit::EventRef;
using modules::TouchHandler;
using State = TouchHandler::State;

// Atomic, so the count can be added to and read without a lock.
std::atomic<uint64_t> cancelledWithoutRelease{0};

// Handlers that have recorded touches, for the menu-tracking cancellation.
WeakSet<TouchHandler>& handlers() {
  // Allocated on the heap and never freed, so the registry stays valid during static destruction.
  static auto* h = new WeakSet<TouchHandler>();
  return *h;
}

// The platform's event number; the events here carry none.
long eventNumber(const appkit::NSEvent&) { return 0; }

// Looks first for the identical event object, then for any unclaimed touch with the same event
// number and button. Because eventNumber always returns 0, the fallback matches on button alone.
// Indexes in excluded are skipped so a batch claims each touch at most once.
size_t indexOf(const TouchHandler& h, const EventRef& e, const std::vector<size_t>& excluded) {
  const auto& touches = h.nativeTouches();
  auto free = [&](size_t i) { return std::find(excluded.begin(), excluded.end(), i) == excluded.end(); };
  for (size_t i = 0; i < touches.size(); ++i)
    if (touches[i] == e && free(i)) return i;
  for (size_t i = 0; i < touches.size(); ++i)
    if (free(i) && eventNumber(*touches[i]) == eventNumber(*e) && mouseButton(*touches[i]) == mouseButton(*e))
      return i;
  return TouchHandler::kNotFound;
}

// Events without a match are dropped, so the result may be shorter than events; it stays in the
// order of events.
std::vector<size_t> indexesOf(const TouchHandler& h, const std::vector<EventRef>& events) {
  std::vector<size_t> matched;
  for (const auto& e : events) {
    size_t i = indexOf(h, e, matched);
    if (i != TouchHandler::kNotFound) matched.push_back(i);
  }
  return matched;
}

// Dispatches the matched indexes before removeTouches drops them. The handler takes the given end
// state only if no touch remains; otherwise it stays changed.
void finish(TouchHandler& h, const std::vector<EventRef>& events, const char* phase, State state) {
  std::vector<size_t> indexes = indexesOf(h, events);
  if (indexes.empty()) return;
  h.dispatch(phase, indexes);
  h.removeTouches(indexes);
  h.setState(h.nativeTouches().empty() ? state : State::changed);
}

// Recorded touches whose release will never come, cancelled and counted.
void cancelWithoutRelease(TouchHandler& h, const std::vector<size_t>& indexes) {
  cancelledWithoutRelease.fetch_add(indexes.size());
  h.dispatch("cancel", indexes);
  h.removeTouches(indexes);
}

// Cancels every recorded touch at once. A handler with no touches keeps its state.
void cancelAll(TouchHandler& h, State state) {
  std::vector<size_t> all;
  for (size_t i = 0; i < h.nativeTouches().size(); ++i) all.push_back(i);
  if (all.empty()) return;
  cancelWithoutRelease(h, all);
  h.setState(state);
}

// On a new press, every other recorded touch of the same button is treated as stale; the press
// itself is skipped by identity. Since eventNumber is always 0, the number test never spares a
// touch.
void cancelWithoutReleaseBefore(TouchHandler& h, const EventRef& press) {
  if (h.nativeTouches().empty()) return;
  long button = mouseButton(*press);
  std::vector<size_t> stale;
  for (size_t i = 0; i < h.nativeTouches().size(); ++i) {
    const EventRef& r = h.nativeTouches()[i];
    if (r == press || mouseButton(*r) != button) continue;
    if (eventNumber(*r) != eventNumber(*press) || eventNumber(*press) == 0) stale.push_back(i);
  }
  if (!stale.empty()) cancelWithoutRelease(h, stale);
}

TouchHandler& self(runtime::Object& o) { return static_cast<TouchHandler&>(o); }

}  // namespace

uint64_t touchesCancelledWithoutRelease() { return cancelledWithoutRelease.load(); }

long mouseButton(const appkit::NSEvent& e) {
  using T = appkit::NSEventType;
  switch (e.type()) {
    case T::leftMouseDown: case T::leftMouseUp: case T::leftMouseDragged: return 0;
    case T::rightMouseDown: case T::rightMouseUp: case T::rightMouseDragged: return 1;
    default: return e.buttonNumber();
  }
}

void install() {
  static bool installed = [] {
    runtime::Class& cls = TouchHandler::runtimeClass();
    // The same count is published both as a class method and as a metaclass property, boxed as
    // int64.
    cls.classMethod(kTouchesCancelledWithoutRelease, [](runtime::Object&) { return touchesCancelledWithoutRelease(); });
    cls.metaclass().property("velto_touchesCancelledWithoutRelease", [](const runtime::Object&) {
      return velto::Value(static_cast<int64_t>(touchesCancelledWithoutRelease()));
    });
    using Batch = void(const std::vector<EventRef>&);
    // Began keeps the previous implementation and only records the handler first. shared_from_this
    // needs the handler to be owned by a shared_ptr.
    velto_runtime::ReplaceMethod(&cls, modules::sel::interactionsBegan, [](auto previous) {
      return runtime::Implementation<Batch>([previous](runtime::Object& o, const std::vector<EventRef>& events) {
        TouchHandler& h = self(o);
        handlers().add(std::static_pointer_cast<TouchHandler>(h.shared_from_this()));
        previous(o, events);
      });
    });
    // Stores the newer event in place of the recorded touch so later identity lookups hit it; a
    // batch that matches nothing dispatches nothing.
    velto_runtime::ReplaceMethodWith(&cls, modules::sel::interactionsMoved,
                                     [](runtime::Object& o, const std::vector<EventRef>& events) {
                                       TouchHandler& h = self(o);
                                       std::vector<size_t> matched;
                                       for (const auto& e : events) {
                                         size_t i = indexOf(h, e, matched);
                                         if (i == TouchHandler::kNotFound) continue;
                                         matched.push_back(i);
                                         h.replaceNativeTouch(i, e);
                                       }
                                       if (!matched.empty()) h.dispatch("move", matched);
                                     });
    velto_runtime::ReplaceMethodWith(
        &cls, modules::sel::interactionsEnded,
        [](runtime::Object& o, const std::vector<EventRef>& events, const EventRef&) {
          finish(self(o), events, "end", State::ended);
        });
    velto_runtime::ReplaceMethodWith(
        &cls, modules::sel::interactionsCancelled,
        [](runtime::Object& o, const std::vector<EventRef>& events, const EventRef&) {
          finish(self(o), events, "cancel", State::cancelled);
        });
    velto_runtime::ReplaceMethodWith(&cls, modules::sel::indexOfNativeTouch,
                                     [](runtime::Object& o, const EventRef& e) { return indexOf(self(o), e, {}); });
    // A mouse-down first cancels its button's stale touches, then feeds the press to
    // interactionsBegan as a one-event batch.
    for (const auto& press : {appkit::sel::mouseDown, appkit::sel::rightMouseDown}) {
      velto_runtime::ReplaceMethodWith(&cls, press, [](runtime::Object& o, const EventRef& e) {
        cancelWithoutReleaseBefore(self(o), e);
        o.send(modules::sel::interactionsBegan, std::vector<EventRef>{e});
      });
    }
    // A left-button press is cancelled and any other button is ended; the handler's state changes
    // only once no touch remains.
    cls.method(kReleaseTouchForMenu, [](runtime::Object& o, const EventRef& press) {
      TouchHandler& h = self(o);
      size_t i = indexOf(h, press, {});
      if (i == TouchHandler::kNotFound) return;
      bool left = mouseButton(*press) == 0;
      h.dispatch(left ? "cancel" : "end", {i});
      h.removeTouches({i});
      if (h.nativeTouches().empty()) h.setState(left ? State::cancelled : State::ended);
    });
    // Any menu tracking the mouse takes the releases of the presses that are down.
    foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSMenuDidBeginTrackingNotification, nullptr, [](const foundation::Notification&) {
          // Each live handler loses all its touches, which are counted as cancelled without
          // release.
          for (const auto& h : handlers().allObjects()) cancelAll(*h, State::cancelled);
        });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::touch_release
