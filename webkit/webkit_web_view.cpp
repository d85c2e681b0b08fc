/*
 * Defines a runtime subclass of the platform web view that filters mouse presses, routes keys and
 * reports to its enclosing WebKitTab. Each mouse handler first asks WebKitPagePresses whether the
 * press lands on the view. A press that lands elsewhere is refused, and its later drags and ups
 * are dropped, because only landed buttons are held. The shared reserved-key handler may take key
 * equivalents, and the matching keyUp is then swallowed. Escape never reaches the page and becomes
 * an "escape" command on the tab, found as the direct superview.
 */
#include "webkit/webkit_web_view.h"

#include "base/log.h"
#include "host/consent_stamp.h"
#include "host/launch_config.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/webkit/features.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab.h"

namespace {

using appkit::EventRef;
using appkit::NSEventType;

// Looks up the superclass implementation by selector name on every call and runs it on this
// object; its body is cast to Sig, so that method must have this signature.
template <typename Sig, typename... A>
auto callSuper(runtime::Selector<Sig> selector, runtime::Object& self, A&&... args) {
  runtime::Method* method = WebKitWebView::runtimeClass().superclass()->instanceMethod(selector.name);
  const auto* body = static_cast<const runtime::AnyImplementation::Body<Sig>*>(method->body());
  return body->function(self, std::forward<A>(args)...);
}

WebKitWebView& viewOf(runtime::Object& self) { return static_cast<WebKitWebView&>(self); }

bool isDown(NSEventType type) {
  return type == NSEventType::leftMouseDown || type == NSEventType::rightMouseDown || type == NSEventType::otherMouseDown;
}
bool isUp(NSEventType type) {
  return type == NSEventType::leftMouseUp || type == NSEventType::rightMouseUp || type == NSEventType::otherMouseUp;
}

// Left is 0 and right is 1; other buttons keep their number, with anything below 2 raised to 2 so
// it can't match left or right.
long buttonOf(const EventRef& event) {
  switch (event->type()) {
    case NSEventType::leftMouseDown: case NSEventType::leftMouseUp: case NSEventType::leftMouseDragged: return 0;
    case NSEventType::rightMouseDown: case NSEventType::rightMouseUp: case NSEventType::rightMouseDragged: return 1;
    default: return event->buttonNumber() < 2 ? 2 : event->buttonNumber();
  }
}

// Only the direct superview counts, so a view that is detached or nested deeper has no tab and
// callers do nothing.
std::shared_ptr<WebKitTab> tabOf(WebKitWebView& view) {
  auto super = view.superview();
  if (!super || !super->isKindOf(WebKitTab::runtimeClass())) return nullptr;
  return std::static_pointer_cast<WebKitTab>(super);
}

void countEvent(const char* name) {
  // The consent stamp extends the object holding the name before it is emitted.
  VeltoEvents::emit("webKit.counted", velto::Value(VeltoConsentStamp::begin().onto(velto::Value::Object{{"name", name}})));
}

void defineMouse(runtime::Class& c, runtime::Selector<void(const EventRef&)> selector) {
  // The selector is captured so the super call reaches the same handler that was overridden.
  c.method(selector, [selector](runtime::Object& self, const EventRef& event) {
    WebKitWebView& view = viewOf(self);
    switch (WebKitPagePresses::verdict(event, view, view.presses)) {
      case WebKitPagePresses::Verdict::drop: return;
      case WebKitPagePresses::Verdict::refuse:
        if (view.onPressRefused) view.onPressRefused();
        return;
      case WebKitPagePresses::Verdict::deliver: break;
    }
    NSEventType type = event->type();
    bool control = event->modifierFlags() & appkit::NSEventModifierFlags::control;
    // Right-down and control-left-down both count as context clicks; locations are stored before
    // the platform sees the event.
    if (type == NSEventType::rightMouseDown || (type == NSEventType::leftMouseDown && control))
      view.lastContextClick = event->locationInWindow();
    if (type == NSEventType::leftMouseUp) view.lastMouseUp = event->locationInWindow();
    callSuper(selector, self, event);
  });
}

}  // namespace

// A down must land on the view, or it is refused and its button is not held. Drags and ups of an
// unheld button are dropped, and an up releases its button. For example, a right-down on an
// overlay is refused, so the next right-up finds button 1 unheld and is dropped.
WebKitPagePresses::Verdict WebKitPagePresses::verdict(const EventRef& event, appkit::NSView& view,
                                                      WebKitPagePresses& presses) {
  long button = buttonOf(event);
  if (isDown(event->type())) {
    if (!lands(event, view)) return Verdict::refuse;
    presses.held.insert(button);
    return Verdict::deliver;
  }
  if (!presses.held.count(button)) return Verdict::drop;
  if (isUp(event->type())) presses.held.erase(button);
  return Verdict::deliver;
}

// Lets an event through when the view has no window or the event is from another window. The
// window point is converted into the root, the content view's superview, and then into the root's
// superview, since hitTest expects superview coordinates. The press lands only if the hit view is
// this view or inside it.
bool WebKitPagePresses::lands(const EventRef& event, appkit::NSView& view) {
  appkit::WindowRef window = view.window();
  if (!window || event->windowNumber() != window->windowNumber()) return true;
  appkit::ViewRef content = window->contentView();
  appkit::ViewRef root = content ? content->superview() : nullptr;
  if (!root) return true;
  appkit::NSPoint point = root->convertPointFromView(event->locationInWindow(), nullptr);
  point = root->convertPointToView(point, root->superview().get());
  appkit::ViewRef hit = root->hitTest(point);
  return hit && (hit.get() == &view || hit->isDescendantOf(view));
}

runtime::Class& WebKitWebView::runtimeClass() {
  // Built once on first use; all nine mouse selectors share defineMouse.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("WebKitWebView", &webkit::WKWebView::runtimeClass());
    for (auto selector : {appkit::sel::mouseDown, appkit::sel::mouseDragged, appkit::sel::mouseUp,
                          appkit::sel::rightMouseDown, appkit::sel::rightMouseDragged, appkit::sel::rightMouseUp,
                          appkit::sel::otherMouseDown, appkit::sel::otherMouseDragged, appkit::sel::otherMouseUp})
      defineMouse(c, selector);
    c.method(appkit::sel::becomeFirstResponder, [](runtime::Object& self) {
      bool became = callSuper(appkit::sel::becomeFirstResponder, self);
      // onFocus runs only when the superclass accepted focus.
      if (became && viewOf(self).onFocus) viewOf(self).onFocus();
      return became;
    });
    c.method(appkit::sel::resignFirstResponder, [](runtime::Object& self) {
      // Losing focus drops any keyUp still waiting to be swallowed, so a later keyUp reaches the
      // page.
      viewOf(self).keyUpOfReservedKey.reset();
      return callSuper(appkit::sel::resignFirstResponder, self);
    });
    c.method(appkit::sel::performKeyEquivalent, [](runtime::Object& self, const EventRef& event) {
      WebKitWebView& view = viewOf(self);
      auto window = view.window();
      auto responder = window ? window->firstResponder() : nullptr;
      auto focused = responder ? runtime::as<appkit::NSView>(std::static_pointer_cast<runtime::Object>(responder)) : nullptr;
      // Acts only when focus is this view or inside it. A key the reserved handler takes has its
      // code recorded so its keyUp is dropped; in every other case false is returned and the
      // superclass is not asked.
      if (focused && (focused.get() == &view || focused->isDescendantOf(view))) {
        auto& reserved = performReservedKey();
        if (reserved && reserved(event)) {
          view.keyUpOfReservedKey = event->keyCode();
          return true;
        }
        view.keyUpOfReservedKey.reset();
      }
      return false;
    });
    c.method(appkit::sel::keyDown, [](runtime::Object& self, const EventRef& event) {
      WebKitWebView& view = viewOf(self);
      // A new keyDown ends any swallow still pending from a key equivalent.
      view.keyUpOfReservedKey.reset();
      // Escape is the app's (it leaves full screen, closes panels): the page never sees it.
      if (event->keyCode() == 53 || event->characters() == "\x1b") {
        view.cancelOperation();
        return;
      }
      // The platform's handling: the input source's turn (pages/webkit_input_source_keys) and then
      // the page.
      callSuper(appkit::sel::keyDown, self, event);
    });
    c.method(appkit::sel::keyUp, [](runtime::Object& self, const EventRef& event) {
      WebKitWebView& view = viewOf(self);
      if (view.keyUpOfReservedKey && *view.keyUpOfReservedKey == event->keyCode()) {
        view.keyUpOfReservedKey.reset();
        return;
      }
      // The Escape keyUp is held back just like its keyDown.
      if (event->keyCode() == 53) return;
      callSuper(appkit::sel::keyUp, self, event);
    });
    // Both are registered under selector names so they can be sent by name; the zoom selector
    // takes the step as an int64.
    c.method(runtime::Selector<void()>("notePagePress"), [](runtime::Object& self) { viewOf(self).notePagePress(); });
    c.method(runtime::Selector<void(int64_t)>("zoomByCommandScroll:"),
             [](runtime::Object& self, int64_t step) { viewOf(self).zoomByCommandScroll(step); });
    return c;
  }();
  return cls;
}

WebKitWebView::WebKitWebView() : webkit::WKWebView(runtimeClass()) {}

std::shared_ptr<WebKitWebView> WebKitWebView::make(appkit::NSRect frame, const webkit::ConfigurationRef& configuration,
                                                   webkit::WKWebView* relatedTo) {
  auto view = std::make_shared<WebKitWebView>();
  // A failed setUp gives null instead of a half-built view.
  if (!view->setUp(frame, configuration, relatedTo)) return nullptr;
  // Background instances mute their pages when the feature exists and only log otherwise.
  if (WebKitHub::silenced()) {
    if (webkit::WKFeatures::available("pageMuting")) view->setPageMuted(true);
    else velto::log::line("[webkit] ", "page audio can't be muted in background mode");
  }
  // Offscreen pages here are never occluded, so a background instance's pages keep running
  // without turning occlusion detection off.
  return view;
}

bool WebKitWebView::mutesPage() {
  // The feature check runs once and is cached.
  static const bool mutes = webkit::WKFeatures::available("pageMuting");
  return mutes;
}

void WebKitWebView::notePagePress() {
  if (auto tab = tabOf(*this)) tab->emit("pagePress", velto::Value::Object{});
}

void WebKitWebView::zoomByCommandScroll(int64_t step) {
  auto tab = tabOf(*this);
  if (!tab) return;
  countEvent("scrollZoom");
  tab->zoomStep(step);
}

void WebKitWebView::stopCapture(const std::string& kind) {
  // Kinds other than "camera" and "microphone" are ignored.
  if (kind == "camera") setCameraCaptureState(webkit::WKMediaCaptureState::none);
  else if (kind == "microphone") setMicrophoneCaptureState(webkit::WKMediaCaptureState::none);
}

void WebKitWebView::cancelOperation() {
  auto current = appkit::NSApplication::shared().currentEvent();
  // An Escape pressed with control, option or command held emits nothing.
  if (current && current->type() == NSEventType::keyDown &&
      (current->modifierFlags() & (appkit::NSEventModifierFlags::control | appkit::NSEventModifierFlags::option |
                                   appkit::NSEventModifierFlags::command)))
    return;
  if (auto tab = tabOf(*this)) tab->emit("command", velto::Value::Object{{"command", "escape"}, {"text", ""}});
}

std::function<bool(const EventRef&)>& WebKitWebView::performReservedKey() {
  // One handler for every view; it is empty until set, which is why performKeyEquivalent tests it
  // before calling.
  static std::function<bool(const EventRef&)> perform;
  return perform;
}
