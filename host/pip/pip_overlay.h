// The overlay laid over a picture-in-picture window's root view, and the stash handle in it: the
// dark band with its chevron over the 28-point strip a stashed window leaves on screen. The
// overlay lets every click through but those on the visible handle.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/event.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class VeltoPiPHandle : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  VeltoPiPHandle();
  // A handle with its chevron and tracking area.
  static std::shared_ptr<VeltoPiPHandle> make();
  int edge() const { return edge_; }
  void setEdge(int edge);
  bool hovered() const { return hovered_; }
  void setHovered(bool hovered);
  const std::shared_ptr<appkit::NSImageView>& chevron() const { return chevron_; }
  // The handle's tooltip (the stand-in shows no tooltips; the text is kept for the listing).
  static constexpr const char* kToolTip = "Show Picture in Picture";
  // Tracks the whole visible handle, active or not, for hover and the cursor.
  void refreshTrackingArea();
  void placeChevron();

 private:
  int edge_ = 1;
  bool hovered_ = false;
  std::shared_ptr<appkit::NSImageView> chevron_;
  appkit::TrackingAreaRef tracking_;
};

class VeltoPiPOverlay : public appkit::NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<VeltoPiPOverlay> make(appkit::NSRect frame);
  VeltoPiPOverlay();
  const std::shared_ptr<VeltoPiPHandle>& handle() const { return handle_; }
  // The width of the strip a stashed window leaves on screen, which the handle covers.
  static constexpr double kStrip = 28;
  // Places the handle: a full-height 28-point strip, at the right for edge -1, else at the left.
  void placeHandle();

 private:
  std::shared_ptr<VeltoPiPHandle> handle_;
};

namespace velto_pip {
// The press lies on the visible handle of a stashed window.
bool OnStashHandle(const appkit::WindowRef& window, const appkit::EventRef& event);
}  // namespace velto_pip
