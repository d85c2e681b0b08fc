/*
 * Implements the one-line label. The setters store a prop and skip unchanged values. update
 * resolves the font through a process-wide cache, measures the line-break-folded text, redraws,
 * then lays out. relayout sizes the ink layer to at least the label's width and the text's height,
 * centres it vertically, and attaches the horizontal gradient mask only when the text overflows.
 * redrawInk renders the folded text with Pango over Cairo at the ink layer's contentsScale. Scale
 * notifications and window moves go through matchScale, and appearance changes redraw.
 */
#include "shell/views/fade_label.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// Casts the runtime object back to the label; a reference dynamic_cast throws std::bad_cast for
// any other type.
FadeLabel& label(runtime::Object& o) { return dynamic_cast<FadeLabel&>(o); }
constexpr runtime::Selector<velto::Value()> kAccessibilityValue{"accessibilityValue"};
constexpr runtime::Selector<std::string()> kAccessibilityRole{"accessibilityRole"};

// Weight names map to the numeric 100–900 scale; resolvedFont treats a name missing from this
// table as 400.
const std::map<std::string, int>& weights() {
  static const std::map<std::string, int> table{{"ultraLight", 200}, {"thin", 100},    {"light", 300},
                                                {"regular", 400},    {"medium", 500},  {"semibold", 600},
                                                {"bold", 700},       {"heavy", 800},   {"black", 900}};
  return table;
}

using FontKey = std::tuple<std::string, std::string, double>;
// The cache is allocated with new and never deleted, so it stays usable for the whole process,
// including during static destruction.
std::map<FontKey, LabelFont>& fonts() {
  static auto* cache = new std::map<FontKey, LabelFont>();
  return *cache;
}

// An empty family or the system fallback maps to the generic "Sans" family. Size is absolute in
// Pango units, so 13 points becomes 13 * PANGO_SCALE. The caller must free the returned
// description.
PangoFontDescription* description(const LabelFont& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.systemFallback || font.family.empty() ? "Sans" : font.family.c_str());
  pango_font_description_set_weight(d, static_cast<PangoWeight>(font.weight));
  pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
  return d;
}

// The caller owns the returned layout and must g_object_unref it. The layout keeps its own copy of
// the font description and its own reference to the attribute list, so both can be released here.
// Single-paragraph mode keeps any remaining separators on one line.
PangoLayout* layoutFor(cairo_t* cr, const std::string& text, const LabelFont& font, bool strike) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d = description(font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  PangoAttrList* attrs = pango_attr_list_new();
  // Digits of one width, as the system font's monospaced-digit variant has them.
  if (font.systemFallback) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
  if (strike) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  return layout;
}

// Treats LF, VT, FF and CR (0x0A–0x0D), NEL, and the Unicode line and paragraph separators as
// breaks.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

// Defined once, on first use. hitTest returns no view, so clicks go to whatever lies beneath.
// setFrameSize runs the inherited method first so relayout sees the new bounds. A move to another
// window may change density, hence matchScale. The accessibility value is the text as set, not the
// folded line.
runtime::Class& FadeLabel::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoFadeLabel", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      label(o).relayout();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      label(o).matchScale();
    });
    c.method(appkit::sel::isAccessibilityElement, [](runtime::Object&) { return true; });
    c.method(kAccessibilityRole, [](runtime::Object&) { return std::string("AXStaticText"); });
    c.method(kAccessibilityValue, [](runtime::Object& o) { return velto::Value(label(o).text); });
    return c;
  }();
  return cls;
}

// The default font is resolved before any prop arrives. masksToBounds clips ink that is wider than
// the label. The gradient runs from opaque to clear, left to right; its stop locations are set in
// relayout. The trailing update measures the empty text so the ink starts with a valid size.
FadeLabel::FadeLabel(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), ink(std::make_shared<appkit::CALayer>()),
      fade(std::make_shared<appkit::CAGradientLayer>()) {
  font = resolvedFont("", "regular", 13);
  setWantsLayer(true);
  layer()->masksToBounds = true;
  ink->contentsScale = density(*this);
  layer()->addSublayer(ink);
  scaleToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoInterfaceScaleDidChange", nullptr, [this](const foundation::Notification&) { matchScale(); });
  appearance_ = observeAppearance([this] { redrawInk(); });
  fade->colors = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  fade->startPoint = {0, 0.5};
  fade->endPoint = {1, 0.5};
  update();
}

// Removing the observer keeps the scale callback, which captures this, from running after
// destruction.
FadeLabel::~FadeLabel() { foundation::NotificationCenter::defaultCenter().removeObserver(scaleToken_); }

// The accessibility notification is posted only after update, so a reader querying the value sees
// the new text already laid out.
void FadeLabel::setText(std::string value) {
  if (value == text) return;
  text = std::move(value);
  update();
  foundation::NotificationCenter::defaultCenter().post(appkit::NSAccessibilityValueChangedNotification, this);
}
void FadeLabel::setFontSize(double value) {
  if (value != fontSize) fontSize = value, update();
}
void FadeLabel::setWeight(std::string value) {
  if (value != weight) weight = std::move(value), update();
}
void FadeLabel::setFontFamily(std::string value) {
  if (value != fontFamily) fontFamily = std::move(value), update();
}
// An empty optional from colorFromHex leaves the colour unset, so redrawInk falls back to the
// label colour. Colour changes no size, so only a redraw is needed.
void FadeLabel::setColor(const std::string& hex) {
  std::optional<appkit::CGColor> next = colorFromHex(hex);
  if (next != color) color = next, redrawInk();
}
// The fade width affects only the mask, not the measurement, so relayout is enough.
void FadeLabel::setFadeWidth(double value) {
  if (value != fadeWidth) fadeWidth = value, relayout();
}
void FadeLabel::setStrikethrough(bool value) {
  if (value != strikethrough) strikethrough = value, update();
}

// Example: "  a \n\n b\r\n" splits into "  a ", "", " b", "", "". Trimming keeps "a" and "b",
// giving "a b". Text with no break is returned exactly as given, neither repaired nor trimmed.
std::string FadeLabel::singleLine(const std::string& text) {
  std::string valid = velto::utf8::lenient(text);
  std::vector<std::string> pieces(1);
  bool broken = false;
  for (size_t at = 0; at < valid.size();) {
    velto::utf8::CodePoint cp = velto::utf8::codePointAt(valid, at);
    if (isLineBreak(cp.value)) {
      broken = true;
      pieces.emplace_back();
    } else {
      pieces.back().append(valid, at, cp.length);
    }
    at += cp.length;
  }
  if (!broken) return text;
  std::vector<std::string> kept;
  for (const std::string& piece : pieces) {
    std::string t = velto::strings::trim(piece, " \t");
    if (!t.empty()) kept.push_back(t);
  }
  return velto::strings::join(kept, " ");
}

// Matches installed family names exactly and case-sensitively. The weight is not checked against
// the family's faces. The array is freed with g_free, while the family objects stay owned by the
// font map.
std::optional<LabelFont> FadeLabel::familyFont(const std::string& family, int weight, double size) {
  if (family.empty()) return std::nullopt;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(map, &families, &count);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = family == pango_font_family_get_name(families[i]);
  g_free(families);
  // A family the system lacks would be substituted; that substitute is refused.
  if (!found) return std::nullopt;
  return LabelFont{family, weight, size, false};
}

// The key holds the weight name rather than its number, so "bold" and an unknown name cache
// separately. Example: ("Menlo", "bold", 12) with no such family returns {"", 700, 12, true},
// uncached, and is looked up again on the next call. Only fallbacks for an empty family are
// cached.
LabelFont FadeLabel::resolvedFont(const std::string& family, const std::string& weightName, double size) {
  FontKey key{family, weightName, size};
  auto hit = fonts().find(key);
  if (hit != fonts().end()) return hit->second;
  auto w = weights().find(weightName);
  int weight = w == weights().end() ? 400 : w->second;
  if (auto found = familyFont(family, weight, size)) {
    fonts()[key] = *found;
    return *found;
  }
  LabelFont fallback{"", weight, size, true};
  if (family.empty()) fonts()[key] = fallback;
  return fallback;
}

size_t FadeLabel::cachedFonts() { return fonts().size(); }

appkit::NSSize FadeLabel::fittingSize(const std::string& text, const LabelFont& font) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = layoutFor(cr, text, font, false);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  double width = std::ceil(double(logical.width) / PANGO_SCALE);
  double height = std::ceil(double(logical.height) / PANGO_SCALE);
  // Glyphs of fallback fonts may reach below the line's own descent: keep them unclipped.
  double inkBottom = std::ceil(double(ink.y + ink.height) / PANGO_SCALE + 0.5);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return {text.empty() ? 0 : width, std::max(height, inkBottom)};
}

// The order matters: the font must be resolved before measuring, and fitting must be set before
// redrawInk and relayout read it. relayout redraws again if the ink size changed.
void FadeLabel::update() {
  font = resolvedFont(fontFamily, weight, fontSize);
  fitting = fittingSize(singleLine(text), font);
  ++measurements;
  redrawInk();
  relayout();
}

// The ink is re-added if it was detached. Example: bounds 100×20 and fitting 150×16 give an ink
// frame {0,2} 150×16. Since 150 > 100.5 it overflows, and the mask is 100×16 with locations {0,
// 0.76, 1}, fading over the last 24 points. A fadeWidth wider than the label clamps to 0 and fades
// across the whole width. The half-point margin avoids masking text that only just fits.
void FadeLabel::relayout() {
  withoutActions([&] {
    if (ink->superlayer() != layer()) layer()->addSublayer(ink);
    appkit::NSRect b = bounds();
    appkit::NSRect frame{{0, (b.size.height - fitting.height) * 0.5}, {std::max(b.size.width, fitting.width), fitting.height}};
    bool resized = frame.size != ink->frame.size;
    ink->frame = frame;
    ink->bounds = {{0, 0}, frame.size};
    bool overflows = b.size.width > 0 && fitting.width > b.size.width + 0.5;
    if (overflows) {
      fade->frame = {{0, 0}, {b.size.width, fitting.height}};
      fade->locations = {0, std::max(0.0, 1 - fadeWidth / b.size.width), 1};
      ink->mask = fade;
    } else {
      ink->mask = nullptr;
    }
    if (resized) redrawInk();
  });
}

// The negated comparison also clears contents for NaN sizes. Pixel sizes round up: 150.3×16 at
// scale 2 gives 301×32. The colour is read at draw time, so an appearance redraw picks up the
// current label colour.
void FadeLabel::redrawInk() {
  appkit::NSSize size = ink->bounds.size;
  if (!(size.width > 0) || !(size.height > 0)) {
    ink->contents = nullptr;
    return;
  }
  double scale = ink->contentsScale;
  appkit::CGColor c = color.value_or(labelColor(*this));
  std::string line = singleLine(text);
  ink->contents = drawWithCairo(uint32_t(std::ceil(size.width * scale)), uint32_t(std::ceil(size.height * scale)),
                                [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    PangoLayout* layout = layoutFor(cr, line, font, strikethrough);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  });
}

// Returns early when density is unchanged, so repeated notifications cost no redraw.
void FadeLabel::matchScale() {
  double scale = density(*this);
  if (scale == ink->contentsScale) return;
  ink->contentsScale = scale;
  redrawInk();
}

// Each prop maps directly onto its setter, and every setter ignores a value equal to the current
// one.
modules::ModuleDefinition FadeLabelModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoFadeLabel");
  d.view<FadeLabel>([](modules::ViewBuilder<FadeLabel>& v) {
    v.prop("text", [](FadeLabel& l, std::string value) { l.setText(std::move(value)); })
        .prop("fontSize", [](FadeLabel& l, double value) { l.setFontSize(value); })
        .prop("weight", [](FadeLabel& l, std::string value) { l.setWeight(std::move(value)); })
        .prop("fontFamily", [](FadeLabel& l, std::string value) { l.setFontFamily(std::move(value)); })
        .prop("color", [](FadeLabel& l, std::string value) { l.setColor(value); })
        .prop("fadeWidth", [](FadeLabel& l, double value) { l.setFadeWidth(value); })
        .prop("strikethrough", [](FadeLabel& l, bool value) { l.setStrikethrough(value); });
  });
  return d;
}

}  // namespace views
