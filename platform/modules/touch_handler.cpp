/*
 * Builds the "RCTTouchHandler" run-time class and carries out the steps that turn mouse events
 * into recorded and dispatched touches. Mouse down, drag and up, for the left button and for the
 * right, each wrap their event in a one-event batch and send it to interactionsBegan,
 * interactionsMoved or interactionsEnded. Those steps find each event's touch through
 * _indexOfNativeTouch, then record, replace or remove touches, append dispatched entries and move
 * the gesture state. The three parallel vectors nativeTouches_, reactTags_ and touchViews_ stay
 * the same length, because recordNewTouch pushes to all three and removeTouches erases from all
 * three at the same index.
 */
#include "platform/modules/touch_handler.h"

#include <algorithm>

#include "platform/appkit/window.h"
#include "platform/modules/react_view.h"

namespace modules {

namespace {

TouchHandler& self(runtime::Object& o) { return static_cast<TouchHandler&>(o); }

// Which button an event belongs to: 0 left, 1 right, else the event's own number.
long buttonOf(const appkit::NSEvent& e) {
  using T = appkit::NSEventType;
  // Other buttons fall back to buttonNumber, so an event from a third button only matches a touch
  // whose event reports the same number.
  switch (e.type()) {
    case T::leftMouseDown: case T::leftMouseUp: case T::leftMouseDragged: return 0;
    case T::rightMouseDown: case T::rightMouseUp: case T::rightMouseDragged: return 1;
    default: return e.buttonNumber();
  }
}

// Sends indexOfNativeTouch through the run-time class, so a lookup the app has replaced is the one
// used. Events that match no touch are dropped, and two events that resolve to the same touch give
// a single index.
std::vector<size_t> indexesOf(TouchHandler& h, const std::vector<appkit::EventRef>& events) {
  std::vector<size_t> out;
  for (const auto& e : events) {
    size_t i = h.send(sel::indexOfNativeTouch, e);
    if (i != TouchHandler::kNotFound && std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  }
  return out;
}

// Shared close of a release or a cancel: it dispatches the phase for the matched touches and
// removes them from every collection. The state moves to the end state only once no touch remains,
// and a batch that matches nothing changes neither the touches nor the state.
void finish(TouchHandler& h, const std::vector<appkit::EventRef>& events, const char* phase, TouchHandler::State end) {
  std::vector<size_t> indexes = indexesOf(h, events);
  if (indexes.empty()) return;
  h.dispatch(phase, indexes);
  h.removeTouches(indexes);
  if (h.nativeTouches().empty()) h.setState(end);
}

}  // namespace

runtime::Class& TouchHandler::runtimeClass() {
  // The static initialiser builds the class once per process.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("RCTTouchHandler", &appkit::NSGestureRecognizer::runtimeClass());
    // Class::named can answer a class that already carries methods; one that already owns
    // mouseDown is treated as set up and is returned untouched, so no step is registered twice.
    if (c.ownMethod(appkit::sel::mouseDown.name)) return c;
    c.method(appkit::sel::gestureRecognizerShouldAttemptToRecognizeWithEvent,
             [](runtime::Object&, const appkit::GestureRecognizerRef&, const appkit::EventRef&) { return true; });
    auto began = [](runtime::Object& o, const appkit::EventRef& e) { o.send(sel::interactionsBegan, std::vector{e}); };
    auto moved = [](runtime::Object& o, const appkit::EventRef& e) { o.send(sel::interactionsMoved, std::vector{e}); };
    // A release passes its event both as the one-event batch and as the event argument.
    auto ended = [](runtime::Object& o, const appkit::EventRef& e) { o.send(sel::interactionsEnded, std::vector{e}, e); };
    c.method(appkit::sel::mouseDown, began);
    c.method(appkit::sel::mouseDragged, moved);
    c.method(appkit::sel::mouseUp, ended);
    // The right button makes touches too (the UI opens its context menus from them).
    c.method(appkit::sel::rightMouseDown, began);
    c.method(appkit::sel::rightMouseDragged, moved);
    c.method(appkit::sel::rightMouseUp, ended);
    // An exact match with the stored event comes first. Failing that, the newest touch of the same
    // button is searched from the end; a leftMouseDragged is never the stored leftMouseDown, so it
    // matches through button 0.
    c.method(sel::indexOfNativeTouch, [](runtime::Object& o, const appkit::EventRef& e) -> size_t {
      const auto& touches = self(o).nativeTouches();
      for (size_t i = 0; i < touches.size(); ++i)
        if (touches[i] == e) return i;
      for (size_t i = touches.size(); i-- > 0;)
        if (buttonOf(*touches[i]) == buttonOf(*e)) return i;
      return kNotFound;
    });
    c.method(sel::interactionsBegan, [](runtime::Object& o, const std::vector<appkit::EventRef>& events) {
      TouchHandler& h = self(o);
      std::vector<size_t> added;
      for (const auto& e : events)
        if (std::find(h.nativeTouches().begin(), h.nativeTouches().end(), e) == h.nativeTouches().end())
          added.push_back(h.recordNewTouch(e));
      if (added.empty()) return;
      h.dispatch("start", added);
      // From possible the state moves to began; from any other state a new start reports changed.
      h.setState(h.state() == State::possible ? State::began : State::changed);
    });
    c.method(sel::interactionsMoved, [](runtime::Object& o, const std::vector<appkit::EventRef>& events) {
      TouchHandler& h = self(o);
      std::vector<size_t> changed;
      for (const auto& e : events) {
        size_t i = h.send(sel::indexOfNativeTouch, e);
        if (i == kNotFound) continue;
        // The moved event replaces the stored one, so the next exact-match lookup finds the newer
        // event.
        h.replaceNativeTouch(i, e);
        changed.push_back(i);
      }
      if (!changed.empty()) h.dispatch("move", changed);
    });
    c.method(sel::interactionsEnded, [](runtime::Object& o, const std::vector<appkit::EventRef>& events,
                                        const appkit::EventRef&) { finish(self(o), events, "end", State::ended); });
    c.method(sel::interactionsCancelled, [](runtime::Object& o, const std::vector<appkit::EventRef>& events,
                                            const appkit::EventRef&) {
      finish(self(o), events, "cancel", State::cancelled);
    });
    // The handler of a view: the one its root's content view carries.
    c.classMethod(sel::touchHandlerForView, [](runtime::Object&, const runtime::Id& view) -> runtime::Id {
      // Walks from the view up through its superviews and answers the first recognizer of this
      // class on any of them. It answers null when the id isn't an NSView or when no view in the
      // chain carries one.
      for (auto v = std::dynamic_pointer_cast<appkit::NSView>(view); v; v = v->superview())
        for (const auto& recognizer : v->gestureRecognizers())
          if (recognizer->isKindOf(runtimeClass())) return recognizer;
      return nullptr;
    });
    return c;
  }();
  return cls;
}

std::shared_ptr<TouchHandler> TouchHandler::make() { return std::make_shared<TouchHandler>(); }

TouchHandler::TouchHandler() : appkit::NSGestureRecognizer(runtimeClass()) {}

void TouchHandler::attachToView(const appkit::ViewRef& view) {
  // shared_from_this needs the handler to be owned by a shared_ptr, which make provides.
  auto self = std::static_pointer_cast<TouchHandler>(shared_from_this());
  setDelegate(self);
  view->addGestureRecognizer(self);
}

size_t TouchHandler::recordNewTouch(const appkit::EventRef& event) {
  // The touch belongs to the nearest UI view under the press.
  int64_t tag = 0;
  std::weak_ptr<appkit::NSView> target;
  appkit::ViewRef root = view();
  appkit::WindowRef window = root ? root->window() : nullptr;
  // Hit-testing starts at the window's frame view when there is one, otherwise at its content
  // view. With no handler view or no window nothing is hit, and the touch keeps tag 0 and an empty
  // target.
  appkit::ViewRef start = window ? (window->frameView() ? window->frameView() : window->contentView()) : nullptr;
  for (appkit::ViewRef v = start ? start->hitTest(event->locationInWindow()) : nullptr; v; v = v->superview())
    if (auto* react = dynamic_cast<ReactView*>(v.get()); react && react != root.get()) {
      tag = react->reactTag();
      target = v;
      break;
    }
  // All three collections grow together, so the answered index names the same touch in each.
  nativeTouches_.push_back(event);
  reactTags_.push_back(tag);
  touchViews_.push_back(target);
  return nativeTouches_.size() - 1;
}

void TouchHandler::dispatch(const char* phase, const std::vector<size_t>& indexes) {
  for (size_t i : indexes) {
    // An index past the recorded touches is skipped rather than dispatched.
    if (i >= nativeTouches_.size()) continue;
    // At most kKeptTouches entries are kept: the 257th dispatch first drops the oldest entry.
    if (touches_.size() >= kKeptTouches) touches_.erase(touches_.begin());
    touches_.push_back({phase, reactTags_[i], touchViews_[i]});
  }
}

void TouchHandler::removeTouches(std::vector<size_t> indexes) {
  // Sorting and deduplicating, then erasing from the highest index down, keeps each lower index
  // naming the same touch. For example, {2,0,2} becomes {0,2}, and index 2 is erased before index
  // 0.
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  for (size_t k = indexes.size(); k-- > 0;) {
    size_t i = indexes[k];
    if (i >= nativeTouches_.size()) continue;
    nativeTouches_.erase(nativeTouches_.begin() + static_cast<long>(i));
    reactTags_.erase(reactTags_.begin() + static_cast<long>(i));
    touchViews_.erase(touchViews_.begin() + static_cast<long>(i));
  }
}

}  // namespace modules
