/*
 * Builds fonts whose vertical metrics come from the face Fontconfig picks for a family, read once
 * per family and weight and scaled to each size. unitMetrics loads the face through Pango at a
 * large absolute size and reads ascender, descender, cap height and x-height from HarfBuzz's
 * OpenType metrics. It falls back to glyph tops for the last two, and caches the per-point figures
 * under a mutex. fontWithName multiplies those figures by the point size and passes them to
 * withMetrics, which makes the shared immutable font.
 */
#include "platform/appkit/font.h"

#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <map>
#include <mutex>
#include <tuple>

namespace appkit {
namespace {

// Metrics at 1 point, per family and weight: loading a face costs a Fontconfig match.
NSFont::Metrics unitMetrics(const std::string& family, int weight) {
  // Held for the whole lookup and load, so callers for different families also wait on each other.
  static std::mutex lock;
  // Keyed by (family, weight). Allocated once and never freed.
  static auto* cache = new std::map<std::tuple<std::string, int>, NSFont::Metrics>();
  std::lock_guard<std::mutex> hold(lock);
  auto key = std::make_tuple(family, weight);
  if (auto it = cache->find(key); it != cache->end()) return it->second;

  NSFont::Metrics m;
  // A large size keeps the rounding of the face's units out of the figures.
  constexpr double kSize = 1000;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
  // The size is absolute and given in Pango units, so the face is loaded at 1000 points whatever
  // the screen resolution.
  pango_font_description_set_absolute_size(desc, kSize * PANGO_SCALE);
  if (PangoFont* font = pango_font_map_load_font(map, context, desc)) {
    if (hb_font_t* hb = pango_font_get_hb_font(font)) {
      int xScale = 0, yScale = 0;
      hb_font_get_scale(hb, &xScale, &yScale);
      // Turns HarfBuzz positions into points at kSize. With a hypothetical y scale of 64000, unit
      // is 1/64, so a position of 51200 is 800 points, or 0.8 after the division below. A zero
      // scale makes every figure 0.
      double unit = yScale > 0 ? kSize / yScale : 0;
      auto position = [&](hb_ot_metrics_tag_t tag, double& out) {
        hb_position_t p = 0;
        if (!hb_ot_metrics_get_position(hb, tag, &p)) return false;
        out = p * unit / kSize;
        return true;
      };
      // A face without the OS/2 figures: measure the tops of "H" and "x" as the platform does.
      auto glyphTop = [&](hb_codepoint_t c, double& out) {
        hb_codepoint_t glyph = 0;
        hb_glyph_extents_t extents{};
        // y_bearing is the glyph's top above the baseline. Without the glyph or its extents, out
        // keeps whatever it held.
        if (hb_font_get_nominal_glyph(hb, c, &glyph) && hb_font_get_glyph_extents(hb, glyph, &extents))
          out = extents.y_bearing * unit / kSize;
      };
      position(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, m.ascender);
      position(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, m.descender);
      // Also used when the face reports a cap height of zero or less, not only when the figure is
      // absent.
      if (!position(HB_OT_METRICS_TAG_CAP_HEIGHT, m.capHeight) || m.capHeight <= 0) glyphTop('H', m.capHeight);
      if (!position(HB_OT_METRICS_TAG_X_HEIGHT, m.xHeight) || m.xHeight <= 0) glyphTop('x', m.xHeight);
    }
    g_object_unref(font);
  }
  pango_font_description_free(desc);
  g_object_unref(context);
  // A face that fails to load caches all-zero metrics, so later calls get zeros without retrying.
  cache->emplace(key, m);
  return m;
}

}  // namespace

FontRef NSFont::fontWithName(const std::string& family, double pointSize, int weight) {
  // Per-point figures, so one cached entry serves every size.
  NSFont::Metrics unit = unitMetrics(family, weight);
  return withMetrics(family, pointSize,
                     Metrics{unit.ascender * pointSize, unit.descender * pointSize, unit.capHeight * pointSize,
                             unit.xHeight * pointSize},
                     weight);
}

// Fontconfig resolves the name "system-ui" to an actual face.
FontRef NSFont::systemFontOfSize(double pointSize, int weight) { return fontWithName("system-ui", pointSize, weight); }

FontRef NSFont::withMetrics(const std::string& family, double pointSize, Metrics metrics, int weight) {
  return std::make_shared<const NSFont>(family, pointSize, weight, metrics);
}

}  // namespace appkit
