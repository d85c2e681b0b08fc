#include "uikit-adaptations/optical_lift.h"

#include <cmath>

#include "platform/appkit/screen.h"

namespace uikit {

double RCTTextOpticalLift(const appkit::FontRef& font, double scale) {
  if (!font || !(scale > 0)) return 0;
  double pixels = std::round(scale * 0.375 * (font->capHeight() - font->xHeight()));
  if (!(pixels > 0)) return 0;
  return pixels / scale;
}

double opticalScaleOf(const appkit::NSView& view) {
  if (view.window()) return view.convertSizeToBacking(appkit::NSSize{1, 1}).width;
  auto screen = appkit::NSScreen::mainScreen();
  return screen ? screen->backingScaleFactor() : 1;
}

}  // namespace uikit
