/*
 * Defines two views and a press test for a picture-in-picture window: the stash handle, and the
 * overlay that holds the handle above the root view. Each view's runtimeClass registers its class
 * once over NSView and routes the flipped flag, hover, cursor, tracking and layout selectors to
 * the C++ members. Both are built through make(), because the handle's tracking area needs a
 * shared_ptr owner that a constructor cannot supply. The overlay starts the handle hidden and
 * transparent and lays it on the side that edge() picks. OnStashHandle asks whether a press lands
 * on that handle while the window is stashed.
 */
#include "host/pip/pip_overlay.h"

#include "host/pip/pip_controller.h"
#include <cmath>

#include "platform/appkit/cursor.h"
#include "platform/appkit/layer.h"

namespace {

constexpr double kStrip = VeltoPiPOverlay::kStrip;
constexpr double kChevronWidth = 16, kChevronHeight = 28;

}  // namespace

runtime::Class& VeltoPiPHandle::runtimeClass() {
  // The lambda runs once, on first use, through a function-local static, so the class is defined
  // only once however many views are built.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPiPHandle", &appkit::NSView::runtimeClass());
    // The cast holds because these selectors are only installed on this class, whose instances are
    // VeltoPiPHandle objects.
    auto handle = [](runtime::Object& o) -> VeltoPiPHandle& { return static_cast<VeltoPiPHandle&>(o); };
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    c.method(appkit::sel::mouseEntered, [handle](runtime::Object& o, const appkit::EventRef&) { handle(o).setHovered(true); });
    c.method(appkit::sel::mouseExited, [handle](runtime::Object& o, const appkit::EventRef&) { handle(o).setHovered(false); });
    c.method(appkit::sel::cursorUpdate,
             [](runtime::Object&, const appkit::EventRef&) { appkit::NSCursor::pointingHandCursor()->set(); });
    c.method(appkit::sel::updateTrackingAreas, [handle](runtime::Object& o) { handle(o).refreshTrackingArea(); });
    c.method(appkit::sel::layout, [handle](runtime::Object& o) { handle(o).placeChevron(); });
    return c;
  }();
  return cls;
}

VeltoPiPHandle::VeltoPiPHandle() : appkit::NSView(runtimeClass()) {
  setWantsLayer(true);
  // Called after setWantsLayer so the layer exists and starts with the 0.5-alpha unhovered
  // background.
  setHovered(false);
}

// The setup runs here rather than in the constructor because refreshTrackingArea calls
// shared_from_this, which needs the make_shared owner to exist.
std::shared_ptr<VeltoPiPHandle> VeltoPiPHandle::make() {
  auto handle = std::make_shared<VeltoPiPHandle>();
  handle->chevron_ = appkit::NSImageView::make(appkit::NSRect::make(0, 0, kChevronWidth, kChevronHeight));
  handle->chevron_->contentTintColor = appkit::CGColor{1, 1, 1, 0.95};
  handle->addSubview(handle->chevron_);
  handle->setEdge(1);
  handle->refreshTrackingArea();
  return handle;
}

void VeltoPiPHandle::setEdge(int edge) {
  edge_ = edge;
  // The chevron points back into the screen.
  if (chevron_) chevron_->image = appkit::NSImage::systemSymbol(edge == -1 ? "chevron.compact.right" : "chevron.compact.left", 15);
  setNeedsLayout(true);
}

void VeltoPiPHandle::refreshTrackingArea() {
  // Removes the previous area first so that repeated layout passes do not stack tracking areas.
  if (tracking_) removeTrackingArea(tracking_);
  using namespace appkit::NSTrackingAreaOptions;
  // With inVisibleRect the empty rect is ignored and the area follows the visible part of the
  // view.
  tracking_ = std::make_shared<appkit::NSTrackingArea>(appkit::NSRect{}, mouseEnteredAndExited | cursorUpdate | activeAlways | inVisibleRect,
                                                       shared_from_this());
  addTrackingArea(tracking_);
}

void VeltoPiPHandle::placeChevron() {
  if (!chevron_) return;
  double w = bounds().size.width, h = bounds().size.height;
  // Centres the chevron on whole points: in a 28 by 300 band it lands at x = floor(12 / 2) = 6, y
  // = floor(272 / 2) = 136.
  chevron_->setFrame(appkit::NSRect::make(std::floor((w - kChevronWidth) / 2), std::floor((h - kChevronHeight) / 2),
                                          kChevronWidth, kChevronHeight));
}

void VeltoPiPHandle::setHovered(bool hovered) {
  hovered_ = hovered;
  if (auto l = layer()) l->backgroundColor = appkit::CGColor{0, 0, 0, hovered ? 0.7 : 0.5};
}

runtime::Class& VeltoPiPOverlay::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoPiPOverlay", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    // Only the visible handle takes clicks; everything else goes to the views below.
    c.method(appkit::sel::hitTest, [](runtime::Object& o, appkit::NSPoint p) -> appkit::ViewRef {
      auto& overlay = static_cast<VeltoPiPOverlay&>(o);
      // hitTest receives the point in the superview's coordinates, while the handle's frame is in
      // the overlay's own.
      appkit::NSPoint local = overlay.convertPointFromView(p, overlay.superview().get());
      const auto& h = overlay.handle();
      if (h && !h->isHidden() && h->frame().contains(local)) return h;
      // Returning null sends the click past the overlay to the views beneath it.
      return nullptr;
    });
    c.method(appkit::sel::layout, [](runtime::Object& o) { static_cast<VeltoPiPOverlay&>(o).placeHandle(); });
    return c;
  }();
  return cls;
}

std::shared_ptr<VeltoPiPOverlay> VeltoPiPOverlay::make(appkit::NSRect frame) {
  auto overlay = std::make_shared<VeltoPiPOverlay>();
  overlay->setFrame(frame);
  overlay->handle_ = VeltoPiPHandle::make();
  overlay->handle_->setHidden(true);
  overlay->handle_->setAlphaValue(0);
  overlay->addSubview(overlay->handle_);
  return overlay;
}

VeltoPiPOverlay::VeltoPiPOverlay() : appkit::NSView(runtimeClass()) {
  setWantsLayer(true);
  // A high zPosition keeps the overlay's layer drawn above its sibling layers.
  if (auto l = layer()) l->zPosition = 100;
  autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
}

void VeltoPiPOverlay::placeHandle() {
  if (!handle_) return;
  double w = bounds().size.width, h = bounds().size.height;
  // In a 400-point-wide overlay, edge -1 puts the handle at x = 372; any other edge puts it at x =
  // 0.
  handle_->setFrame(appkit::NSRect::make(handle_->edge() == -1 ? w - kStrip : 0, 0, kStrip, h));
}

namespace velto_pip {

bool OnStashHandle(const appkit::WindowRef& window, const appkit::EventRef& event) {
  auto controller = VeltoPiPController::forWindow(window);
  // A stashed edge of 0 means the window is not stashed, so no press counts.
  if (!controller || !controller->overlay() || controller->stashedEdge() == 0) return false;
  const auto& handle = controller->overlay()->handle();
  if (!handle || handle->isHidden()) return false;
  // A null view converts from window coordinates, which is where locationInWindow is given.
  appkit::NSPoint p = handle->convertPointFromView(event->locationInWindow(), nullptr);
  return appkit::NSRect{{0, 0}, handle->bounds().size}.contains(p);
}

}  // namespace velto_pip
