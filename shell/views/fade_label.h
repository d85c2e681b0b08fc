// The UI's one-line text label: a single line in a font chosen by family and weight names,
// vertically centred and left-aligned; text wider than the label fades out over "fadeWidth"
// points at the trailing edge instead of being cut or ellipsised. The text is laid out and drawn
// with Pango into the label's own layer (`ink`) at the density it covers, and follows the label
// colour of its appearance. Fonts are cached by family, weight name and size (a family that
// isn't installed isn't cached, so it is looked for again). Clicks pass through; accessibility
// sees static text whose value is the text as the UI set it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/appkit/layer.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace views {

// A font as Pango describes it: family (the system's when "") and weight (100 to 900).
struct LabelFont {
  std::string family;
  int weight = 400;
  double size = 13;
  bool systemFallback = false;  // the monospaced-digit system font
  bool operator==(const LabelFont&) const = default;
};

class FadeLabel : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass();
  explicit FadeLabel(std::shared_ptr<modules::AppContext> context);
  ~FadeLabel() override;

  std::shared_ptr<appkit::CALayer> ink;
  std::shared_ptr<appkit::CAGradientLayer> fade;
  LabelFont font;
  appkit::NSSize fitting;
  std::string text;
  double fontSize = 13;
  std::string weight = "regular";
  std::string fontFamily;
  std::optional<appkit::CGColor> color;  // none: the label colour
  bool strikethrough = false;
  double fadeWidth = 24;

  void setText(std::string value);
  void setFontSize(double value);
  void setWeight(std::string value);
  void setFontFamily(std::string value);
  void setColor(const std::string& hex);
  void setFadeWidth(double value);
  void setStrikethrough(bool value);

  void update();
  void relayout();
  void redrawInk();
  void matchScale();
  // How many measurements were made (tests).
  int measurements = 0;

  static LabelFont resolvedFont(const std::string& family, const std::string& weight, double size);
  static std::optional<LabelFont> familyFont(const std::string& family, int weight, double size);
  // Line breaks folded: the pieces between them trimmed of blanks, joined with one space.
  static std::string singleLine(const std::string& text);
  // The size the text needs in the font, in points.
  static appkit::NSSize fittingSize(const std::string& text, const LabelFont& font);
  static size_t cachedFonts();

 private:
  foundation::NotificationCenter::ObserverToken scaleToken_ = 0;
  std::shared_ptr<runtime::Observation> appearance_;
};

}  // namespace views
