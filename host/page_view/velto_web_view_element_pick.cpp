// The element pick of the engine page view: a stamp the UI arms and later redeems, which only
// succeeds when a real click or Return reached this very page since arming and the page kept its
// document; and the point where the page's context menu was opened, for "hideElement".
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"

namespace {

using velto::Value;

// Starts at view itself and walks the superview chain, returning the first VeltoWebView found or
// null.
std::shared_ptr<VeltoWebView> containingWebView(appkit::ViewRef view) {
  for (; view; view = view->superview())
    if (auto web = std::dynamic_pointer_cast<VeltoWebView>(view)) return web;
  return nullptr;
}

constexpr uint16_t kReturnKey = 36;
constexpr uint16_t kEnterKey = 76;

void pickInputSeen(const appkit::EventRef& event) {
  // Return and keypad Enter presses count for the web view holding the first responder. Mouse-ups
  // count for the web view under the pointer, hit-tested in the frame view, or in the content view
  // when there is no frame view.
  auto window = appkit::NSWindow::withNumber(event->windowNumber());
  if (!window) return;
  std::shared_ptr<VeltoWebView> view;
  if (event->type() == appkit::NSEventType::keyDown) {
    if (event->keyCode() != kReturnKey && event->keyCode() != kEnterKey) return;
    view = containingWebView(std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder()));
  } else {
    appkit::ViewRef frame = window->frameView() ? window->frameView() : window->contentView();
    if (!frame) return;
    view = containingWebView(frame->hitTest(event->locationInWindow()));
  }
  if (view) view->noteElementPickInput();
}

// Installed once per application instance (tests make new ones) and never removed.
void installPickMonitor() {
  // A weak reference to the application lets a new application instance get its own monitor while
  // the same one is not monitored twice.
  static std::weak_ptr<appkit::NSApplication> installedIn;
  static bool installed = false;
  auto app = appkit::NSApplication::sharedRef();
  if (installed && installedIn.lock() == app) return;
  installed = true;
  installedIn = app;
  uint64_t mask = appkit::eventMask(appkit::NSEventType::leftMouseUp) | appkit::eventMask(appkit::NSEventType::keyDown);
  app->addLocalMonitorForEventsMatchingMask(mask, [](const appkit::EventRef& event) {
    pickInputSeen(event);
    // The event is passed on unchanged; the monitor only observes.
    return event;
  });
}

}  // namespace

// Stores the tab and its committed-document count. It increments the stamp and clears any earlier
// input, so each arming starts fresh.
double VeltoWebView::armElementPick() {
  installPickMonitor();
  elementPick_.tab = tab_;
  elementPick_.documents = tab_ ? tab_->committedDocumentCount() : 0;
  elementPick_.armed += 1;
  elementPick_.input = false;
  return elementPick_.armed;
}

void VeltoWebView::noteElementPickInput() {
  // Input counts only while the tab recorded at arming is still this view's tab.
  if (tab_ && elementPick_.tab.lock() == tab_) elementPick_.input = true;
}

// Succeeds only with the latest stamp, input seen since arming, the same tab and an unchanged
// document count. It disarms either way, so a second take fails.
bool VeltoWebView::takeElementPick(double stamp) {
  auto armedTab = elementPick_.tab.lock();
  bool ok = stamp == elementPick_.armed && elementPick_.input && tab_ && armedTab == tab_ &&
            tab_->committedDocumentCount() == elementPick_.documents;
  elementPick_.armed += 1;
  elementPick_.input = false;
  elementPick_.tab.reset();
  return ok;
}

void VeltoWebView::noteContextMenuPoint() {
  auto window = this->window();
  if (!window || !tab_) return;
  appkit::NSPoint p = convertPointFromView(window->mouseLocationOutsideOfEventStream(), nullptr);
  appkit::NSRect b = bounds();
  // Points outside the bounds are ignored, so a menu opened elsewhere keeps no point.
  if (!b.contains(p)) return;
  // The offset from the bounds origin is divided by the zoom, so the point is in page units. A
  // zoom of 0 or less counts as 1.
  double zoom = tab_->zoomFactor() > 0 ? tab_->zoomFactor() : 1;
  elementPick_.menuPoint = {(p.x - b.minX()) / zoom, (p.y - b.minY()) / zoom};
  elementPick_.menuAt = appkit::CACurrentMediaTime();
  elementPick_.menuTab = tab_;
}

bool VeltoWebView::startPickerForFrameClickInTab(int32_t tabId, const std::string& pageURL, int64_t frameId) {
  if (!tab_ || tab_->closed() || tab_->tabId() != tabId || tab_->url() != pageURL) return false;
  appkit::NSPoint point{-1, -1};
  // The menu point is used only for the main frame (id 0), for the tab that recorded it and within
  // 60 seconds. Otherwise the point sent is (-1, -1).
  if (frameId == 0 && elementPick_.menuTab.lock() == tab_ && elementPick_.menuAt >= 0 &&
      appkit::CACurrentMediaTime() - elementPick_.menuAt < 60)
    point = elementPick_.menuPoint;
  // Cleared on every successful call, so the point is used at most once.
  elementPick_.menuAt = -1;
  emit("command", Value::Object{{"command", "hideElement"}, {"text", ""}, {"point", Value::array({Value(point.x), Value(point.y)})}});
  return true;
}
