// Border images of the UI's views at the view's own backing scale: "RCTView"'s displayLayer:
// hands the layer its border image drawn for the scale of the window the view is in (through its
// root's interface zoom; 0 outside a window), and every view that ever showed a border image
// redraws when its window's backing scale or the UI's interface scale changes, and when its
// clipping changes (clipping decides between a border the layer draws and an image).
#pragma once

#include "platform/appkit/view.h"
#include "uikit-adaptations/weak_set.h"

namespace uikit::border_images {

// A set of views that holds them weakly: a view leaves it only when it goes away.
using WeakViewTable = WeakSet<appkit::NSView>;

// Every view that has set a border image as its layer's contents. The first call makes the table
// and subscribes the redraw on "VeltoInterfaceScaleDidChange"; both live for the process.
WeakViewTable& VeltoBorderImageViews();

// The scale a view's border image is drawn at: its backing pixels a point, 0 without a window.
double borderImageScale(const appkit::NSView& view);

// Changes RCTView's displayLayer:, viewDidChangeBackingProperties and setClipsToBounds:; once.
void install();

}  // namespace uikit::border_images
