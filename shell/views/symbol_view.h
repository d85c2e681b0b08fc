// One system symbol (the desktop icon theme's symbolic icon of the name) at a point size,
// tinted and centred in the view, never enlarged; with "centresInk" centred by its visible ink
// rather than its box (the ink measured once per symbol, size, weight and density). While the
// UI runs at an interface scale other than 1 the view renders the symbol itself into a bitmap of
// exactly the device pixels it covers. Clicks pass through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/image.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

namespace SymbolInk {
struct Edges {
  double left, right, top, bottom;
};
// The distances in pixels (with sub-pixel precision) from each edge of an RGBA bitmap to its ink;
// none without ink.
std::optional<Edges> inkEdges(const uint8_t* bytes, uint32_t wide, uint32_t high, size_t bytesPerRow);
// How far the image's ink lies off its centre, in points of the image.
appkit::NSPoint offset(const appkit::NSImage& image, double density);
}  // namespace SymbolInk

class SymbolView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit SymbolView(std::shared_ptr<modules::AppContext> context);
  void didMake() override;
  ~SymbolView() override;

  std::shared_ptr<appkit::NSImageView> imageView;
  std::shared_ptr<appkit::CALayer> glyph;
  appkit::ImageRef image;
  std::string name = "questionmark";
  double pointSize = 14;
  std::string weight = "regular";
  bool centresInk = false;
  std::optional<appkit::CGColor> tint;

  void update();
  void placeImageView();
  void render();
  std::optional<appkit::NSRect> centredImageRect();
  appkit::NSPoint inkOffset(const appkit::NSImage& image);
  static size_t cachedInkOffsets();

 private:
  std::vector<foundation::NotificationCenter::ObserverToken> tokens_;
};

}  // namespace views
