// A drawn folder that opens and closes: a rear panel with a tab, filled with a vertical gradient
// and outlined, and a front panel whose top edge slides right and down as the folder opens. The
// picture is one parametric drawing of an opening progress (0 closed, 1 open) whose rounded
// polygons move corner by corner, drawn with cairo into the view's layer; openings and closings
// play as frames rendered ahead (240 a second), and the frames of full openings are cached for
// 16 looks. Clicks pass through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

struct FolderPalette {
  appkit::CGColor stroke{68 / 255.0, 58 / 255.0, 1, 1};
  appkit::CGColor face{244 / 255.0, 243 / 255.0, 1, 1};
  appkit::CGColor insideTop{191 / 255.0, 188 / 255.0, 1, 1};
  appkit::CGColor insideBottom{135 / 255.0, 129 / 255.0, 1, 1};
  // The four colours as "%.4f,%.4f,%.4f,%.4f", joined with ";".
  std::string artKey() const;
};

namespace FolderArt {
using Polygon = std::vector<appkit::NSPoint>;
Polygon polygon(std::initializer_list<double> pairs);
const Polygon& rearClosed();
const Polygon& rearOpen();
const Polygon& frontClosed();
const Polygon& frontOpen();
Polygon mix(const Polygon& a, const Polygon& b, double t);
// The folder at `progress` in a bitmap of `size` points at `scale` pixels a point, the design
// point (61, 53) at `center` and 81 design units to `side` points; none for a side of 0 or less.
appkit::CGImageRef image(double progress, appkit::NSSize size, appkit::NSPoint center, double side, double scale,
                         const FolderPalette& palette);
}  // namespace FolderArt

class FolderIconView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit FolderIconView(std::shared_ptr<modules::AppContext> context);
  ~FolderIconView() override;

  struct Motion {
    double from, to, start, duration;
  };
  bool wantsOpen = false;
  FolderPalette palette;
  std::shared_ptr<appkit::CALayer> art;
  double progress = 0;
  std::optional<Motion> motion;
  std::optional<bool> shownOpen;
  static constexpr const char* kMotionKey = "folder";

  void setColor(appkit::CGColor FolderPalette::*field, const std::string& hex);
  void propsDidUpdate();
  void redraw();

  // How many full openings are cached (tests).
  static size_t cachedMotions();
  static void forgetMotions();

 private:
  foundation::NotificationCenter::ObserverToken scaleToken_ = 0;
};

}  // namespace views
