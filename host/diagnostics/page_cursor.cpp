/*
 * Watches pointer moves and, over the app's own views, replaces a page's cursor or an invisible
 * one with the cursor the app view asks for, or with the arrow. WatchPageCursor hooks the page
 * class's updateCursor:, which remembers the cursor a page made current, and
 * shouldChangeCurrentCursor, which refuses a page's change while an app view covers the pointer.
 * It then installs a local mouse-moved monitor that runs OnMouseMoved. OnMouseMoved filters by
 * window, content area and hit view, picks the cursor through CursorOfAppView, sets it and updates
 * file-level counters. PageCursorDev reports those counters and can reset them.
 */
#include "host/diagnostics/page_cursor.h"

#include <cstdio>
#include <map>

#include "host/consent_stamp.h"
#include "host/diagnostics/hover_check.h"
#include "host/diagnostics/instance.h"
#include "host/diagnostics/window_roles.h"
#include "host/windows/window_controller.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/runtime/replace_method.h"

namespace velto_host {
namespace page_cursor {
namespace {

using appkit::CursorRef;
using appkit::NSCursor;
using appkit::ViewRef;
using appkit::WindowRef;

// Nonzero once the monitor is installed; WatchPageCursor checks it so that the hooks and the
// monitor are installed once.
uint64_t gCursorMonitor = 0;
// Weak, so a cursor that has been released can never match the current cursor.
std::weak_ptr<NSCursor> gLastPageCursor;
uint64_t gRestores = 0;
uint64_t gHiddenRestores = 0;
uint64_t gCoveredPageCursorsHeld = 0;
std::optional<std::string> gLastRestore;
// Keyed by raw address, with a weak reference that confirms the entry still belongs to the same
// live cursor, because an address can be reused after a cursor is freed.
std::map<const NSCursor*, std::pair<std::weak_ptr<NSCursor>, bool>> gInvisibleCache;
// Keyed by class name, so each class's answer is computed once.
std::map<std::string, bool> gCursorHandlingCache;

const runtime::Selector<void(const CursorRef&)> kUpdateCursor{"updateCursor:"};
const runtime::Selector<bool()> kShouldChangeCurrentCursor{"shouldChangeCurrentCursor"};

// Walks from the view up through its superviews. Returns true as soon as one of them is the page
// class, and false at once when there is no page class.
bool IsPageView(const ViewRef& view) {
  runtime::Class* page = hover_probe::PageClass();
  for (ViewRef v = view; v && page; v = v->superview()) {
    if (v->isKindOf(*page)) return true;
  }
  return false;
}

// A class handles its own cursor if resetCursorRects or cursorUpdate: resolves to a method other
// than NSView's own.
bool OverridesCursorHandling(const runtime::Class& cls) {
  auto cached = gCursorHandlingCache.find(cls.name());
  if (cached != gCursorHandlingCache.end()) return cached->second;
  bool overrides = false;
  runtime::Class& base = appkit::NSView::runtimeClass();
  for (const char* selector : {"resetCursorRects", "cursorUpdate:"}) {
    runtime::Method* mine = cls.instanceMethod(selector);
    runtime::Method* plain = base.instanceMethod(selector);
    if (mine && mine != plain) overrides = true;
  }
  gCursorHandlingCache[cls.name()] = overrides;
  return overrides;
}

std::string CountersLine() {
  char line[256];
  std::snprintf(line, sizeof line, "cursor %s, restores %lu (hidden %lu), covered page cursors held %lu, last restore %s",
                CursorName(NSCursor::currentCursor()).c_str(), static_cast<unsigned long>(gRestores),
                static_cast<unsigned long>(gHiddenRestores), static_cast<unsigned long>(gCoveredPageCursorsHeld),
                gLastRestore.value_or("none").c_str());
  return line;
}

}  // namespace

std::string CursorName(const CursorRef& cursor) {
  if (!cursor) return "none set";
  // Built on each call. Matching is by identity with the shared system cursors, not by image.
  const std::pair<CursorRef, const char*> named[] = {
      {NSCursor::arrowCursor(), "arrow"},
      {NSCursor::IBeamCursor(), "iBeam"},
      {NSCursor::pointingHandCursor(), "pointingHand"},
      {NSCursor::crosshairCursor(), "crosshair"},
      {NSCursor::resizeLeftRightCursor(), "resizeLeftRight"},
      {NSCursor::resizeUpDownCursor(), "resizeUpDown"},
      {NSCursor::openHandCursor(), "openHand"},
      {NSCursor::closedHandCursor(), "closedHand"},
      {NSCursor::operationNotAllowedCursor(), "operationNotAllowed"}};
  for (const auto& [system, name] : named) {
    if (system == cursor) return name;
  }
  // Checked after the system cursors, so a named system cursor is never reported as hidden.
  if (IsInvisible(cursor)) return "hidden";
  char text[64];
  // A cursor without an image reports 0x0; a 24 by 32 image gives "other 24x32".
  auto size = cursor->image ? cursor->image->size() : appkit::NSSize{0, 0};
  std::snprintf(text, sizeof text, "other %.0fx%.0f", size.width, size.height);
  return text;
}

bool IsInvisible(const CursorRef& cursor) {
  if (!cursor) return false;
  auto cached = gInvisibleCache.find(cursor.get());
  // A cache hit counts only if the weak reference still locks to this same cursor; otherwise the
  // entry is recomputed and overwritten.
  if (cached != gInvisibleCache.end() && cached->second.first.lock() == cursor) return cached->second.second;
  const auto& image = cursor->image;
  // Starts true, so a missing image, an image under 1 point on either side, or a missing bitmap
  // all count as invisible. For example, an image of 0.5 by 10 is hidden without any pixels being
  // read.
  bool invisible = true;
  appkit::CGImageRef bitmap;
  if (image && image->size().width >= 1 && image->size().height >= 1) bitmap = image->cgImage();
  if (bitmap) {
    const std::vector<uint8_t>& pixels = bitmap->pixels();
    // Reads every fourth byte from index 3, which is the alpha of each 4-byte pixel, and stops at
    // the first nonzero alpha. A single pixel {0,0,0,255} is therefore visible.
    for (size_t alpha = 3; alpha < pixels.size() && invisible; alpha += 4) invisible = pixels[alpha] == 0;
  }
  gInvisibleCache[cursor.get()] = {cursor, invisible};
  return invisible;
}

CursorRef CursorOfAppView(const ViewRef& view, const ViewRef& contentView, bool& decided) {
  decided = false;
  // Stops below the content view, so the content view and its ancestors are never asked.
  for (ViewRef v = view; v && v != contentView; v = v->superview()) {
    // A text view wins if it is reached before any view that handles its own cursor.
    if (v->isKindOf(appkit::NSTextView::runtimeClass())) return NSCursor::IBeamCursor();
    if (OverridesCursorHandling(v->objectClass())) {
      // A view that handles its own cursor gets no cursor from here. The caller then leaves a
      // visible cursor alone.
      decided = true;
      return nullptr;
    }
  }
  return nullptr;
}

bool IsVeltoSurface(const WindowRef& window, const ViewRef& view) {
  // A window with a window controller counts at once. Otherwise the window counts if a view in the
  // hit chain has a class from the main bundle.
  if (VeltoWindowController::forNSWindow(window)) return true;
  for (ViewRef v = view; v; v = v->superview()) {
    if (hover_probe::FromMainBundle(v->objectClass())) return true;
  }
  return false;
}

void OnMouseMoved(const appkit::EventRef& event) {
  CursorRef cursor = NSCursor::currentCursor();
  // No work is needed for the arrow or for no cursor at all.
  if (!cursor || cursor == NSCursor::arrowCursor()) return;
  WindowRef window = appkit::NSWindow::withNumber(event->windowNumber());
  if (!window || diagnostics::IsHiddenPageWindow(window)) return;
  // In the foreground the pointer must be over this window and not over a window stacked above it.
  // Background instances skip this window-server query.
  if (!Background()) {
    long at = appkit::NSWindow::windowNumberAtPoint(window->convertPointToScreen(event->locationInWindow()), 0);
    if (at != window->windowNumber()) return;
  }
  ViewRef content = window->contentView();
  if (!content) return;
  // The content bounds in window coordinates. The right and top edges are exclusive.
  appkit::NSRect area = content->convertRectToView(content->bounds(), nullptr);
  appkit::NSPoint p = event->locationInWindow();
  if (p.x < area.origin.x || p.y < area.origin.y || p.x >= area.origin.x + area.size.width ||
      p.y >= area.origin.y + area.size.height) {
    return;
  }
  ViewRef hit = hover_probe::HitAt(window, p);
  // Only a hit on an app surface that is outside every page view qualifies.
  if (!hit || IsPageView(hit) || !IsVeltoSurface(window, hit)) return;
  bool invisible = IsInvisible(cursor);
  // A visible cursor is replaced only if it is the one a page last made current; a crosshair set
  // by other code, for example, stays.
  if (!invisible && cursor != gLastPageCursor.lock()) return;
  bool decided = false;
  CursorRef wanted = CursorOfAppView(hit, content, decided);
  // A visible page cursor over a view that handles its own cursor is left to that view. An
  // invisible cursor still gets the arrow there.
  if (!wanted && decided && !invisible) return;
  if (!wanted) wanted = NSCursor::arrowCursor();
  // Skips when the wanted cursor already shows, so nothing is counted or emitted twice.
  if (NSCursor::currentCursor() == wanted) return;
  std::string replaced = CursorName(cursor);
  wanted->set();
  gRestores += 1;
  if (invisible) gHiddenRestores += 1;
  // For example: "hidden -> iBeam over NSTextView".
  gLastRestore = replaced + " -> " + CursorName(wanted) + " over " + hit->className();
  // The event data is the hidden flag, passed through onto() of a VeltoConsentStamp begun here.
  VeltoEvents::emit("engine.cursorRestored",
                    velto::Value(VeltoConsentStamp::begin().onto(velto::Value(velto::Value::Object{{"hidden", invisible}}))));
}

uint64_t Restores() { return gRestores; }

}  // namespace page_cursor

void WatchPageCursor() {
  using namespace page_cursor;
  // A second call returns at once, so the hooks are never stacked.
  if (gCursorMonitor) return;
  // Without a page class, only the monitor is installed.
  if (runtime::Class* page = hover_probe::PageClass()) {
    velto_runtime::ReplaceMethod(page, kUpdateCursor, [](runtime::Implementation<void(const appkit::CursorRef&)> previous) {
      return [previous](runtime::Object& self, const appkit::CursorRef& cursor) {
        previous(self, cursor);
        // Records the cursor only if the page's own update actually made it current.
        if (cursor && appkit::NSCursor::currentCursor() == cursor) gLastPageCursor = cursor;
      };
    });
    velto_runtime::ReplaceMethod(page, kShouldChangeCurrentCursor, [](runtime::Implementation<bool()> previous) {
      return [previous](runtime::Object& self) {
        // A refusal from the page's own method stands.
        if (!previous(self)) return false;
        auto& view = static_cast<appkit::NSView&>(self);
        WindowRef window = view.window();
        // With no window there is nothing to hit-test, so the change is allowed.
        if (!window) return true;
        ViewRef at = hover_probe::HitAt(window, window->convertPointFromScreen(appkit::NSEvent::mouseLocation()));
        bool inside = false;
        // True if this page view is the hit view or one of its ancestors.
        for (ViewRef v = at; v; v = v->superview()) inside |= v.get() == &view;
        // An app surface outside this page sits under the pointer, so the page's change is refused
        // and counted.
        if (at && !inside && IsVeltoSurface(window, at)) {
          gCoveredPageCursorsHeld += 1;
          return false;
        }
        return true;
      };
    });
  }
  // A local monitor on mask bit 5, for mouse-moved events. Each event is returned unchanged, so
  // normal dispatch still receives it.
  gCursorMonitor = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      1ull << 5, [](const appkit::EventRef& event) {
        OnMouseMoved(event);
        return event;
      });
}

std::string PageCursorDev(const appkit::WindowRef&, const std::string& argument) {
  using namespace page_cursor;
  if (argument == "hide") {
    // Built once: a 1 by 1 image whose only pixel has alpha 0, which IsInvisible reports as
    // hidden.
    static CursorRef hidden = std::make_shared<appkit::NSCursor>(
        appkit::NSImage::withCGImage(std::make_shared<appkit::CGImage>(1, 1, std::vector<uint8_t>{0, 0, 0, 0})));
    hidden->set();
  } else if (argument == "reset") {
    gRestores = gHiddenRestores = gCoveredPageCursorsHeld = 0;
    gLastRestore.reset();
  }
  // Every argument, including one it does not recognise, gets the counters line after any change
  // has been made.
  return CountersLine();
}

}  // namespace velto_host
