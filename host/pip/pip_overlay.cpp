#include "host/pip/pip_overlay.h"

#include "host/pip/pip_controller.h"
#include "platform/appkit/layer.h"

namespace {

constexpr double kStrip = 28;

}  // namespace

runtime::Class& VeltoPiPHandle::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("VeltoPiPHandle", &appkit::NSView::runtimeClass());
  return cls;
}

VeltoPiPHandle::VeltoPiPHandle() : appkit::NSView(runtimeClass()) {
  setWantsLayer(true);
  setHovered(false);
}

void VeltoPiPHandle::setEdge(int edge) {
  edge_ = edge;
  setNeedsLayout(true);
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
      appkit::NSPoint local = overlay.convertPointFromView(p, overlay.superview().get());
      const auto& h = overlay.handle();
      if (h && !h->isHidden() && h->frame().contains(local)) return h;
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
  overlay->handle_ = std::make_shared<VeltoPiPHandle>();
  overlay->handle_->setHidden(true);
  overlay->handle_->setAlphaValue(0);
  overlay->addSubview(overlay->handle_);
  return overlay;
}

VeltoPiPOverlay::VeltoPiPOverlay() : appkit::NSView(runtimeClass()) {
  setWantsLayer(true);
  if (auto l = layer()) l->zPosition = 100;
  autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
}

void VeltoPiPOverlay::placeHandle() {
  if (!handle_) return;
  double w = bounds().size.width, h = bounds().size.height;
  handle_->setFrame(appkit::NSRect::make(handle_->edge() == -1 ? w - kStrip : 0, 0, kStrip, h));
}

namespace velto_pip {

bool OnStashHandle(const appkit::WindowRef& window, const appkit::EventRef& event) {
  auto controller = VeltoPiPController::forWindow(window);
  if (!controller || !controller->overlay() || controller->stashedEdge() == 0) return false;
  const auto& handle = controller->overlay()->handle();
  if (!handle || handle->isHidden()) return false;
  appkit::NSPoint p = handle->convertPointFromView(event->locationInWindow(), nullptr);
  return appkit::NSRect{{0, 0}, handle->bounds().size}.contains(p);
}

}  // namespace velto_pip
