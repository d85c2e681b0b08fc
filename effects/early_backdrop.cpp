/*
 * Turns a backdrop description value into one of two views. Vibrancy switched off gives a plain
 * WindowBackdropView; otherwise the result is a WindowTreatmentView carrying the tint and an
 * optional theme gradient. Members of the wrong type are skipped as if absent. registerClass
 * exposes make() as a class method of a runtime class, so callers reach it by class name.
 */
#include "effects/early_backdrop.h"

#include <cmath>

#include "effects/window_backdrop.h"
#include "effects/window_treatment.h"

namespace effects {
namespace {

// Missing and wrongly typed members both read as absent.
std::optional<double> number(const velto::Value& v, const char* key) {
  const velto::Value* m = v.find(key);
  if (!m || !m->isNumber()) return std::nullopt;
  return m->asDouble();
}
std::optional<std::string> text(const velto::Value& v, const char* key) {
  const velto::Value* m = v.find(key);
  if (!m || !m->isString()) return std::nullopt;
  return m->asString();
}

}  // namespace

std::optional<ThemeGradient> EarlyBackdrop::theme(const velto::Value& backdrop) {
  const velto::Value* list = backdrop.find("themeColors");
  // A missing, non-array or empty themeColors list, or any non-number in it, means no theme.
  if (!list || !list->isArray() || list->asArray().empty()) return std::nullopt;
  std::vector<double> numbers;
  for (const auto& n : list->asArray()) {
    if (!n.isNumber()) return std::nullopt;
    numbers.push_back(n.asDouble());
  }
  ThemeGradient theme;
  theme.colors = ThemeGradient::parse(numbers);
  if (auto x = number(backdrop, "themeOpacity")) theme.opacity = *x;
  if (auto x = number(backdrop, "themeBaseAlpha")) theme.baseAlpha = *x;
  if (auto x = number(backdrop, "themeGrain")) theme.grain = *x;
  if (auto x = text(backdrop, "themeAppearance")) theme.appearance = *x;
  if (auto x = text(backdrop, "themeTexture")) theme.texture = *x;
  if (auto x = number(backdrop, "themeAngle")) theme.angle = *x;
  // Checked after parsing: numbers that ThemeGradient::parse turns into no colours also mean no
  // theme.
  if (theme.colors.empty()) return std::nullopt;
  return theme;
}

appkit::ViewRef EarlyBackdrop::make(const velto::Value& backdrop) {
  WindowTreatmentView::Tint tint;
  if (auto hex = text(backdrop, "tintColor"))
    if (auto c = hexColor(*hex)) tint.color = {(*c)[0], (*c)[1], (*c)[2], 1};
  if (auto x = number(backdrop, "tintAlpha")) tint.alpha = *x;
  if (auto x = number(backdrop, "tintLightness")) tint.lightness = *x;
  const velto::Value* vibrancy = backdrop.find("vibrancy");
  // Only vibrancy false or 0 selects the plain view. An absent member or any other value keeps the
  // treatment view.
  bool plain = vibrancy && (vibrancy->isBool() ? !vibrancy->asBool() : vibrancy->isNumber() && vibrancy->asDouble() == 0);
  if (plain) {
    auto view = MetalSurface::make<WindowBackdropView>();
    if (const velto::Value* colors = backdrop.find("colors"); colors && colors->isArray()) {
      std::vector<std::string> texts;
      for (const auto& c : colors->asArray())
        if (c.isString()) texts.push_back(c.asString());
      // Non-string colours are dropped, and if none remain the view keeps its own colours.
      if (!texts.empty()) view->setColors(texts);
    }
    view->tint = tint;
    if (auto a = number(backdrop, "angle")) view->setAngle(*a);
    if (auto g = number(backdrop, "grainOpacity")) {
      view->uniforms.grainOpacity = static_cast<float>(*g);
      view->redraw();
    }
    if (auto g = number(backdrop, "grainScale")) {
      view->uniforms.grainScale = static_cast<float>(*g);
      view->redraw();
    }
    return view;
  }
  auto view = WindowTreatmentView::make();
  view->setTint(tint);
  // A missing theme is passed on as nullopt.
  view->setCustom(theme(backdrop));
  return view;
}

void EarlyBackdrop::registerClass() {
  // Registering a second time does nothing.
  if (runtime::Class::named("VeltoEarlyBackdrop")) return;
  auto& cls = runtime::Class::named("VeltoEarlyBackdrop", &runtime::Object::rootClass());
  cls.classMethod(kMake, [](runtime::Object&, const velto::Value& backdrop) -> runtime::Id { return make(backdrop); });
}

}  // namespace effects
