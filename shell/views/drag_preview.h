// The floating, click-through panel that follows the pointer while the user drags a tab (or another
// chip) out of a window: first a pill showing the chip, then, when the UI asks, a card showing the
// whole window with the dragged page in it; on a drop that opens a window it grows into that
// window's frame and fades once the window is shown. One per process; main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/foundation/run_loop.h"
#include "platform/modules/geometry.h"

class DragPreview : public std::enable_shared_from_this<DragPreview> {
 public:
  static DragPreview& shared();

  // Root coordinates are the UI's inside the source window (top-left origin, UI points).
  void begin(const std::string& windowId, const modules::Rect& chip, const modules::Point& grab);
  // PNG bytes of the dragged page and its rectangle in root coordinates.
  void setPage(const std::vector<uint8_t>& png, const modules::Rect& frame);
  void update(const std::string& shape, const modules::Point& at);
  void setPlaceholder(const std::string& title, const std::optional<std::string>& favicon);
  void cancel();
  // The fallback is in screen coordinates.
  void end(const std::optional<std::string>& windowId, const std::optional<modules::Rect>& fallback);

  static constexpr appkit::NSSize kCardSize{209, 110};
  static constexpr appkit::NSPoint kCardGrab{104.5, 55};

  struct PagePicture {
    appkit::CGImageRef image;
    appkit::NSRect frame;  // window points from the window's top-left corner
  };

  // What tests read of the preview.
  const appkit::WindowRef& panel() const { return panel_; }
  const std::shared_ptr<appkit::CALayer>& rim() const { return rim_; }
  const std::shared_ptr<appkit::CALayer>& picture() const { return picture_; }
  const std::string& shape() const { return shape_; }
  const appkit::CGImageRef& cardImage() const { return cardImage_; }
  const appkit::CGImageRef& pillImage() const { return pillImage_; }
  const appkit::CGImageRef& windowImage() const { return windowImage_; }
  const std::optional<PagePicture>& pageImage() const { return pageImage_; }
  appkit::NSSize pillSize() const { return pillSize_; }
  appkit::NSPoint grab() const { return grab_; }
  double windowAspect() const { return windowAspect_; }
  bool animating() const { return static_cast<bool>(animation_); }
  // Tests: forgets the drag and the panel, so that the next showing makes a new one.
  void resetForTesting();

  // The window's content (or the part of it at `rect`, content points from the top-left) at
  // `scale` pixels a point, over the window's background; none without a layer-backed content
  // view or for an empty rect.
  static appkit::CGImageRef snapshot(const appkit::WindowRef& window, std::optional<appkit::NSRect> rect, double scale);
  // The placeholder page: the title and icon on a plain page of that size in points.
  static appkit::CGImageRef placeholderImage(appkit::NSSize size, bool dark, const std::string& title,
                                             const std::optional<std::string>& favicon);

 private:
  DragPreview();
  void composeCard();
  struct WindowPicture {
    appkit::CGImageRef image;
    double aspect = 0;
  };
  std::optional<WindowPicture> composeWindow();
  appkit::NSRect contentRect(appkit::NSRect rootRect, const appkit::WindowRef& window) const;
  // After the delay, turns a pill still showing into the card when the card is still wanted.
  void scheduleMorph(double delay);
  void makePanel();
  void place(const std::string& shape, appkit::NSPoint point, bool animated);
  void showCardNow();
  void layoutPicture();
  void animate(appkit::NSRect target, double toAlpha, double duration, std::function<void()> completion = {});
  void stopAnimation();
  void hide();
  void release();
  void land(uint64_t generation, std::string windowId, appkit::NSRect fallback, int tries);
  void fadeOut(uint64_t generation);

  appkit::WindowRef panel_;
  std::shared_ptr<appkit::CALayer> rim_;
  std::shared_ptr<appkit::CALayer> picture_;
  double windowAspect_ = 0;
  std::weak_ptr<appkit::NSWindow> source_;
  std::optional<uint64_t> sourceClosing_;
  appkit::CGImageRef windowImage_;
  std::optional<PagePicture> pageImage_;
  appkit::CGImageRef cardImage_;
  appkit::CGImageRef pillImage_;
  appkit::NSSize pillSize_{173, 32};
  appkit::NSPoint grab_{86, 16};
  std::string shape_ = "hidden";
  std::string wanted_ = "hidden";
  appkit::NSPoint lastPoint_{0, 0};
  double shownAt_ = 0;
  uint64_t generation_ = 0;
  // Held here only: the timer's own task holds it weakly.
  std::shared_ptr<foundation::Timer> animation_;
  appkit::NSRect desired_{};
};
