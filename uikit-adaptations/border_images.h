// Border images of the UI's views at the view's own backing scale: "RCTView"'s displayLayer:
// hands the layer its border image drawn for the scale of the window the view is in (through its
// root's interface zoom; 0 outside a window), and every view that ever showed a border image
// redraws when its window's backing scale or the UI's interface scale changes, and when its
// clipping changes (clipping decides between a border the layer draws and an image).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/appkit/view.h"

namespace uikit::border_images {

// A set of views that holds them weakly: a view leaves it only when it goes away.
class WeakViewTable {
 public:
  void add(const appkit::ViewRef& view);
  bool contains(const appkit::NSView& view) const;
  // The live members (in no particular order).
  std::vector<appkit::ViewRef> allObjects() const;

 private:
  mutable std::map<const appkit::NSView*, std::weak_ptr<appkit::NSView>> views_;
};

// Every view that has set a border image as its layer's contents. The first call makes the table
// and subscribes the redraw on "VeltoInterfaceScaleDidChange"; both live for the process.
WeakViewTable& VeltoBorderImageViews();

// The scale a view's border image is drawn at: its backing pixels a point, 0 without a window.
double borderImageScale(const appkit::NSView& view);

// Changes RCTView's displayLayer:, viewDidChangeBackingProperties and setClipsToBounds:; once.
void install();

}  // namespace uikit::border_images
