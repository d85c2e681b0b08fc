/*
 * Applies one app-wide interface scale to followed root views. The scale is stored in user
 * defaults under "interfaceScale" and cached in memory. Each root's bounds are set to its frame
 * divided by the scale, so content lays out smaller and is drawn enlarged. A change refits every
 * live root, posts a change notification and redraws. If no further change comes within 350 ms, it
 * redraws again and posts a settle notification. fitPageHost does the opposite for page hosts. The
 * conversion functions map points, rects and lengths between root coordinates (top left origin,
 * unscaled) and window or screen coordinates. They go through the window's followed root when
 * there is one, and otherwise use the scale and the content height.
 */
#include "host/windows/interface_scale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/runtime/class.h"

using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSSize;

namespace {

struct State {
  // 0 means the scale has not been read yet. changes counts effective setScale calls, and settled
  // holds the count at the last settle.
  double cached = 0;
  uint64_t changes = 0, settled = 0;
  std::vector<std::weak_ptr<appkit::NSView>> roots;
};
State& state() {
  static auto* s = new State();
  return *s;
}

// Watches one root's frame; removes its observer when the root lets it go.
class RootFrameWatch {
 public:
  // The observer captures the root weakly, so watching never keeps a root alive. Each frame change
  // refits the root.
  explicit RootFrameWatch(const appkit::ViewRef& root) {
    std::weak_ptr<appkit::NSView> weak = root;
    observer_ = foundation::NotificationCenter::defaultCenter().addObserver(
        appkit::NSViewFrameDidChangeNotification, root.get(), [weak](const foundation::Notification&) {
          if (auto r = weak.lock()) fit(r);
        });
  }
  // The observer is removed when the watch dies, which happens when the root drops the watch
  // associated with it.
  ~RootFrameWatch() { foundation::NotificationCenter::defaultCenter().removeObserver(observer_); }
  RootFrameWatch(const RootFrameWatch&) = delete;
  RootFrameWatch& operator=(const RootFrameWatch&) = delete;

  static void fit(const appkit::ViewRef& root) {
    double s = VeltoInterfaceScale::scale();
    NSRect frame = root->frame(), bounds = root->bounds();
    // At scale 1.25, a 1200 × 800 frame gives 960 × 640 bounds.
    NSSize want{frame.size.width / s, frame.size.height / s};
    // Returning early when the bounds already match avoids redundant layout when frame
    // notifications repeat.
    if (bounds.size == want) return;
    root->setBounds(NSRect{bounds.origin, want});
    root->setNeedsLayout(true);
  }

 private:
  foundation::NotificationCenter::ObserverToken observer_;
};
// Only this variable's address is used, as the association key.
const char kWatchKey = 0;

std::vector<appkit::ViewRef> liveRoots() {
  auto& roots = state().roots;
  // Roots that have been released are dropped here, so every returned reference is live.
  std::erase_if(roots, [](const auto& w) { return w.expired(); });
  std::vector<appkit::ViewRef> out;
  for (const auto& w : roots) out.push_back(w.lock());
  return out;
}

// Views that draw their own pixels are never asked to redraw for a UI zoom.
bool drawsOwnPixels(const appkit::NSView& view) {
  for (const char* name : {"VeltoWebView", "WKWebView", "MTKView"})
    if (auto* cls = runtime::Class::named(std::string_view(name)); cls && view.isKindOf(*cls)) return true;
  return false;
}

void redrawAtDensity(const appkit::ViewRef& view) {
  if (!view || drawsOwnPixels(*view)) return;
  if (auto layer = view->layer()) {
    if (layer->className() == "CAMetalLayer") return;
    // The view's own device pixels, so the root's zoom counts as well as the screen's density.
    if (layer->contents && view->window()) {
      double c = view->convertSizeToBacking(appkit::NSSize{1, 1}).width;
      // The scale is changed only when it differs by more than 0.1%, which avoids rewriting it for
      // rounding noise.
      if (c > 0 && std::abs(layer->contentsScale - c) > c * 0.001) layer->contentsScale = c;
    }
    layer->setNeedsDisplay();
  }
  // Recursion goes into every subview, including those under a view without a layer.
  for (const auto& sub : view->subviews()) redrawAtDensity(sub);
}

void redrawRoots() {
  for (const auto& root : liveRoots()) redrawAtDensity(root);
}

double contentTop(const appkit::WindowRef& window) {
  auto content = window ? window->contentView() : nullptr;
  // The content height is the window y of the root's top when no root is followed.
  return content ? content->frame().size.height : 0;
}

}  // namespace

double VeltoInterfaceScale::clamped(double x) {
  // Zero, negative and NaN give 1.0. Other values are rounded to hundredths, then clamped: 1.234
  // becomes 1.23.
  if (!(x > 0)) return 1.0;
  return std::clamp(std::round(x * 100) / 100, minimum(), maximum());
}

double VeltoInterfaceScale::scale() {
  // A value above 0 is taken as already read. resetForTesting clears it so the stored value is
  // read again.
  if (state().cached > 0) return state().cached;
  state().cached = clamped(foundation::UserDefaults::standard().doubleForKey("interfaceScale"));
  return state().cached;
}

void VeltoInterfaceScale::setScale(double x) {
  double s = clamped(x);
  // Setting the current scale again changes nothing and posts nothing.
  if (s == scale()) return;
  state().cached = s;
  foundation::UserDefaults::standard().setDouble(s, "interfaceScale");
  // Roots are refitted before the notification, so observers see the new bounds.
  for (const auto& root : liveRoots()) RootFrameWatch::fit(root);
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidChange");
  redrawRoots();
  uint64_t n = ++state().changes;
  // Each change bumps a generation number, and only the latest one settles. With changes at 0 ms
  // and 200 ms, the first block (at 350 ms) sees 2 ≠ 1 and skips; the second settles at 550 ms.
  dispatch::Queue::main().after(std::chrono::milliseconds(350), [n] {
    if (state().settled < n && state().changes == n) layoutSettled();
  });
}

void VeltoInterfaceScale::layoutSettled() {
  state().settled = state().changes;
  redrawRoots();
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidSettle");
}

void VeltoInterfaceScale::follow(const appkit::ViewRef& root) {
  if (!root) return;
  for (const auto& r : liveRoots())
    if (r == root) return;
  state().roots.push_back(root);
  root->postsFrameChangedNotifications = true;
  // The watch lives as long as the root keeps it.
  root->setAssociated(&kWatchKey, std::make_shared<RootFrameWatch>(root));
  RootFrameWatch::fit(root);
}

void VeltoInterfaceScale::rootAttached(const appkit::ViewRef& root) {
  if (!root) return;
  follow(root);
  // follow returns early without fitting a root that is already followed, so this fit makes sure
  // the root is fitted in either case.
  RootFrameWatch::fit(root);
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleRootDidAttach", root.get());
}

void VeltoInterfaceScale::fitPageHost(const appkit::ViewRef& view) {
  if (!view) return;
  double s = scale();
  NSRect frame = view->frame(), bounds = view->bounds();
  // The opposite of a root: at scale 1.25, an 800-wide frame gets 1000-wide bounds.
  NSSize want{frame.size.width * s, frame.size.height * s};
  if (bounds.size != want) view->setBounds(NSRect{bounds.origin, want});
}

appkit::ViewRef VeltoInterfaceScale::rootOfWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  for (const auto& root : liveRoots())
    if (root->window() == window) return root;
  return nullptr;
}

// Root coordinates have their origin at the root's top left; a root that isn't flipped counts
// from its bounds' top.
namespace {
NSPoint toRootLocal(const appkit::ViewRef& root, NSPoint p) {
  // For an unflipped root 640 high, y 100 becomes 540.
  return root->isFlipped() ? p : NSPoint{p.x, root->bounds().size.height - p.y};
}
}  // namespace

NSPoint VeltoInterfaceScale::windowPointFromRoot(NSPoint p, const appkit::WindowRef& window) {
  if (auto root = rootOfWindow(window)) return root->convertPointToView(toRootLocal(root, p), nullptr);
  double s = scale();
  // With no root, x is scaled and y is flipped from the content top. At scale 2 with content 800
  // high, (10, 100) becomes (20, 600).
  return {p.x * s, contentTop(window) - p.y * s};
}

NSRect VeltoInterfaceScale::windowRectFromRoot(NSRect r, const appkit::WindowRef& window) {
  if (rootOfWindow(window)) {
    NSPoint a = windowPointFromRoot(r.origin, window);
    NSPoint b = windowPointFromRoot({r.maxX(), r.maxY()}, window);
    // Both corners are converted. The rect is rebuilt with min and abs because flipping swaps top
    // and bottom.
    return NSRect::make(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
  }
  double s = scale();
  // The window y of the rect's bottom edge is the content top minus the scaled (y + height).
  return NSRect::make(r.origin.x * s, contentTop(window) - (r.origin.y + r.size.height) * s, r.size.width * s,
                      r.size.height * s);
}

NSPoint VeltoInterfaceScale::rootPointFromWindow(NSPoint p, const appkit::WindowRef& window) {
  if (auto root = rootOfWindow(window)) return toRootLocal(root, root->convertPointFromView(p, nullptr));
  double s = scale();
  // Reverses the no-root mapping: at scale 2 with content 800 high, (20, 600) becomes (10, 100).
  return {p.x / s, (contentTop(window) - p.y) / s};
}

NSRect VeltoInterfaceScale::rootRectFromWindow(NSRect r, const appkit::WindowRef& window) {
  if (rootOfWindow(window)) {
    NSPoint a = rootPointFromWindow(r.origin, window);
    NSPoint b = rootPointFromWindow({r.maxX(), r.maxY()}, window);
    return NSRect::make(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
  }
  double s = scale();
  return NSRect::make(r.origin.x / s, (contentTop(window) - (r.origin.y + r.size.height)) / s, r.size.width / s,
                      r.size.height / s);
}

NSPoint VeltoInterfaceScale::screenPointFromRoot(NSPoint p, const appkit::WindowRef& window) {
  NSPoint inWindow = windowPointFromRoot(p, window);
  // Without a window, the window-coordinate point is returned as is.
  return window ? window->convertPointToScreen(inWindow) : inWindow;
}

NSPoint VeltoInterfaceScale::rootPointFromScreen(NSPoint p, const appkit::WindowRef& window) {
  return rootPointFromWindow(window ? window->convertPointFromScreen(p) : p, window);
}

NSSize VeltoInterfaceScale::windowSizeFromRoot(NSSize size) { return {size.width * scale(), size.height * scale()}; }
double VeltoInterfaceScale::windowLengthFromRoot(double length) { return length * scale(); }
double VeltoInterfaceScale::rootLengthFromWindow(double length) { return length / scale(); }

void VeltoInterfaceScale::resetForTesting() {
  // Clearing the associations destroys the watches and removes their observers before the state is
  // replaced.
  for (const auto& root : liveRoots()) root->setAssociated(&kWatchKey, std::any());
  state() = State();
}
