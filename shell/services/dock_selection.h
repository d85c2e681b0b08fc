// The view the UI places behind an icon (the "VeltoDockSelection" module's view): a tile with a
// ring, filled with a colour or a blurred, enlarged copy of the icon, optionally with the icon as a
// white silhouette; or a glass plate with a soft shadow, a tinted glow, a sheen and a rim. It is
// built from layers of the AppKit stand-in (kept, not drawn) and never takes a click.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"
#include "shell/services/icon_images.h"

class DockSelection : public modules::ReactView, public modules::View {
 public:
  // "VeltoDockSelection", below "RCTView".
  static runtime::Class& runtimeClass();
  explicit DockSelection(std::shared_ptr<modules::AppContext> context);
  ~DockSelection() override;

  // The props, as the UI sets them; each applies (see the .cpp for the ones that only apply when
  // they change).
  void setImage(std::optional<std::string> uri);
  void setEmoji(std::optional<std::string> emoji);
  void setTheme(std::optional<std::string> kind);
  void setFill(std::optional<std::string> hex);
  void setStroke(std::optional<std::string> hex);
  void setCornerRadius(double radius);
  void setStrokeWidth(double width);
  void setDark(bool dark);
  void setIconSize(double size);
  void setGlass(std::optional<bool> glass);
  void setColorRing(std::optional<bool> colorRing);
  void setOutline(std::optional<bool> outline);

  // Lays the layers out for the current fields, in one transaction without implicit actions.
  void apply();
  // How many applies did something (tests).
  int applyCount() const { return applies_; }

  // "#RRGGBB" or "#RRGGBBAA" (one "#" optional, blanks and tabs around it ignored); none else.
  static std::optional<appkit::CGColor> colorFromHex(std::string_view text);

  const std::optional<services::IconSource>& source() const { return source_; }
  std::shared_ptr<appkit::CALayer> tile, background, tint, ring, ringImage, ringMask, icon, lift, hue, hueImage, rimMask;
  std::shared_ptr<appkit::CAShapeLayer> liftMask;
  std::shared_ptr<appkit::CAGradientLayer> sheen, rim;

 private:
  void setSource(std::optional<services::IconSource> source);
  void applyRing(double radius, double width, appkit::NSRect big, const std::optional<services::BlurredIcon>& blurred);
  void applyGlass(double radius, double width, appkit::NSRect big);
  // The blurred icon when it is made; otherwise asks for it once and applies again when it comes.
  std::optional<services::BlurredIcon> blurredIcon();
  std::optional<appkit::CGColor> ringStroke() const;

  std::optional<services::IconSource> source_;
  std::string blurAsked_;  // the source key whose blurred icon was asked for last
  std::string kind_;
  std::optional<appkit::CGColor> fill_, stroke_;
  double cornerRadius_ = 10, strokeWidth_ = 3, iconSize_ = 16;
  bool dark_ = true, glass_ = false, colorRing_ = false, outline_ = false;
  int applies_ = 0;
  std::shared_ptr<runtime::Observation> frameObservation_;
  foundation::NotificationCenter::ObserverToken scaleToken_ = 0, backingToken_ = 0;
};
