/*
 * Replacements for two UI framework methods, installed once. The touch handler's decision
 * hit-tests each left press and walks up from the hit view. The nearest page view or engine web
 * view takes the press and the UI touch is refused; any other event, or a press outside a page,
 * lets the handler go on. Image views get an empty drag-type registration.
 */
#include "host/page_view/page_presses.h"

#include <mutex>

#include "host/page_view/velto_web_view.h"
#include "platform/appkit/window.h"
#include "platform/modules/image_view.h"
#include "platform/modules/touch_handler.h"
#include "platform/runtime/replace_method.h"

namespace velto_web_view {

bool TouchHandlerMayAttempt(const appkit::GestureRecognizerRef& handler, const appkit::EventRef& event) {
  // Only a left mouse-down is judged; right clicks, moves and drags always let the touch handler
  // attempt.
  if (!event || event->type() != appkit::NSEventType::leftMouseDown) return true;
  appkit::WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
  appkit::ViewRef content = window ? window->contentView() : nullptr;
  // Hit-testing from the content view's superview, when there is one, covers views placed beside
  // the content view too.
  appkit::ViewRef start = content && content->superview() ? content->superview() : content;
  appkit::ViewRef hit = start ? start->hitTest(event->locationInWindow()) : nullptr;
  // A press that hits no view stays with the UI.
  if (!hit) return true;
  appkit::ViewRef own = handler ? handler->view() : nullptr;
  // The page nearest the hit view decides; the handler's own view ends the walk.
  for (appkit::ViewRef v = hit; v && v != own; v = v->superview()) {
    // A page view found first ends its first-paint hold with the "pressed" reason and tells the UI
    // through "pagePress" before refusing the touch.
    if (auto* page = dynamic_cast<VeltoWebView*>(v.get())) {
      page->showHeldPage(int(VeltoWebView::FirstPaintEnd::pressed));
      page->emit("pagePress", velto::Value::object());
      return false;
    }
    // Other views, such as the WebKit engine's web view, only learn of the press through the
    // selector; nothing is emitted to the UI for them.
    if (v->responds(kNotePagePress)) {
      v->send(kNotePagePress);
      return false;
    }
  }
  // The walk reached the handler's own view or the top without finding a page, so the UI's touch
  // goes ahead.
  return true;
}

void InstallPagePresses() {
  static std::once_flag once;
  // call_once keeps a second install from replacing the methods again.
  std::call_once(once, [] {
    velto_runtime::ReplaceMethodWith(
        &modules::TouchHandler::runtimeClass(), appkit::sel::gestureRecognizerShouldAttemptToRecognizeWithEvent,
        [](runtime::Object&, const appkit::GestureRecognizerRef& handler, const appkit::EventRef& event) {
          return TouchHandlerMayAttempt(handler, event);
        });
    // No image view of the UI offers itself as a drop target.
    velto_runtime::ReplaceMethodWith(&modules::UIImageView::runtimeClass(), appkit::sel::registerForDraggedTypes,
                                     [](runtime::Object&, const std::vector<std::string>&) {});
  });
}

}  // namespace velto_web_view
