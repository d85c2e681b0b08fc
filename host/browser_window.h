// The window class of the UI's windows: a titled window with a full-size content view and a
// transparent title bar, whose window buttons sit where the UI's design puts them at every
// interface scale, and whose background follows light and dark appearance until the UI draws.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"

class BrowserWindow : public appkit::NSWindow {
 public:
  struct Color {
    double red, green, blue, alpha;
    bool operator==(const Color&) const = default;
  };
  // Where the three window buttons go: the title-bar strip's height and each button's origin in it.
  struct ButtonLayout {
    double stripHeight;
    std::array<appkit::NSPoint, 3> origins;
  };

  static runtime::Class& runtimeClass();
  // The only way to make one: 1360 x 860 at (0, 0), titled, closable, miniaturizable, resizable,
  // full-size content.
  static std::shared_ptr<BrowserWindow> make();
  BrowserWindow();
  ~BrowserWindow() override;

  // Distance from the window's left edge to the close button, and from its top to the buttons,
  // in design points.
  appkit::NSPoint trafficLightDesignInset() const { return trafficLightDesignInset_; }

  // The background as drawn under the given appearance.
  static Color backgroundColor(bool darkAppearance);
  // The buttons' places at `scale` for buttons of `buttonSize` currently `spacing` apart.
  static ButtonLayout layoutFor(double scale, appkit::NSSize buttonSize, std::array<double, 3> buttonHeights,
                                double spacing);

  // Places the window buttons; nothing in full screen or when the window has no buttons.
  void layoutTrafficLights();
  void layoutIfNeeded();

  // The window buttons as the window system gives them (standardWindowButton:); none when it
  // gives none.
  std::optional<std::array<appkit::ViewRef, 3>> standardButtons() const;

 private:
  void configure();
  appkit::NSPoint trafficLightDesignInset_{16, 20};
  std::vector<foundation::NotificationCenter::ObserverToken> observers_;
};
