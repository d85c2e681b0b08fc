// What is where in a recorded frame: the page regions of a view tree (places a page engine draws,
// to be filled with a picture of the page or masked black), the still views drawn from cached
// pictures, the app's windows in front of the recorded one that belong with it (placed back to
// front and clipped to the screens), and the layer cache that keeps the still pictures.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/image.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace reports {

enum class PageSource { engine, idle, picture, unknown };
const char* name(PageSource source);

struct Page {
  appkit::ViewRef view;
  appkit::NSRect rect;  // in the scanned root's points, origin at its top left, clipped to it
  PageSource source = PageSource::unknown;
};

struct Scan {
  std::vector<Page> pages;
  std::vector<appkit::ViewRef> stills;
};
// Depth first, subviews back to front; hidden and transparent subtrees skipped at their root.
Scan scan(const appkit::ViewRef& root, bool collectingStills);
// The scan as test probes read it: {"class", "rect", "source"} per page region.
std::vector<velto::Value::Object> describe(const std::vector<Page>& pages);

enum class OverlayKind { pictureInPicture, chrome, app };
const char* name(OverlayKind kind);

struct OverlayCandidate {
  long number = 0;
  appkit::NSRect frame;  // screen, bottom-left origin
  OverlayKind kind = OverlayKind::app;
  bool owned = true;
  double alpha = 0;
};

struct OverlayPlacement {
  OverlayCandidate candidate;
  appkit::NSRect rect;                // relative to the recorded content's screen rectangle
  std::vector<appkit::NSRect> clip;   // the parts of rect on a screen and inside the content
};

// The candidates in front of `main` that may be drawn, back to front, with their placements.
std::vector<OverlayPlacement> selectOverlays(const std::vector<long>& frontToBack, long main, appkit::NSRect mainFrame,
                                             const std::vector<appkit::NSRect>& screens,
                                             const std::vector<OverlayCandidate>& candidates,
                                             const std::set<long>& excluded);

struct Overlay {
  appkit::WindowRef window;
  appkit::ViewRef content;
  OverlayPlacement placement;
  std::vector<Page> pages;  // app windows only
  double cornerRadius = 0;
  appkit::ViewRef controls;  // picture-in-picture windows only
};

// The overlays of `window` for this frame, back to front; windows in front that don't belong are
// added to `withheld`.
std::vector<Overlay> collectOverlays(const appkit::WindowRef& window, const std::vector<appkit::WindowRef>& excluded,
                                     std::set<long>& withheld);

// Pictures of still views (the window backdrop), remade when their size or scale changes or after
// two seconds.
class LayerCache {
 public:
  static bool isStill(const appkit::NSView& view);
  void update(const std::vector<appkit::ViewRef>& views, const appkit::ViewRef& root, double scale, double now);
  // The cached picture of the view, or null.
  appkit::CGImageRef stillFor(const appkit::NSView& view) const;
  int refreshes() const { return refreshes_; }
  static appkit::CGImageRef picture(const appkit::ViewRef& view, double scale);

 private:
  struct Still {
    std::weak_ptr<appkit::NSView> view;
    appkit::CGImageRef image;
    appkit::NSSize size;
    double scale = 0;
    double madeAt = 0;
  };
  std::map<const appkit::NSView*, Still> stills_;
  int refreshes_ = 0;
};

}  // namespace reports
