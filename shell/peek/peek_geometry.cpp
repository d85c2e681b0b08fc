/*
 * Turns the UI's geometry prop into a PeekGeometry and rejects any map with missing or mistyped
 * required fields, or whose result fails valid().
 */
#include "shell/peek/peek_geometry.h"

#include <cmath>

namespace peek {
namespace {

using velto::Value;

// A missing key or a non-number gives no value; other types are not converted.
std::optional<double> number(const Value& map, const char* key) {
  const Value* v = map.find(key);
  if (!v || !v->isNumber()) return std::nullopt;
  return v->asDouble();
}

// All four keys must be present numbers, or there is no rectangle.
std::optional<appkit::NSRect> rect(const Value* v) {
  if (!v || !v->isObject()) return std::nullopt;
  auto x = number(*v, "x"), y = number(*v, "y"), w = number(*v, "width"), h = number(*v, "height");
  if (!x || !y || !w || !h) return std::nullopt;
  return appkit::NSRect::make(*x, *y, *w, *h);
}

bool finite(const appkit::NSRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

// Zero counts as empty, so a zero width or height fails.
bool positive(const appkit::NSRect& r) { return r.size.width > 0 && r.size.height > 0; }

}  // namespace

std::optional<PeekGeometry> PeekGeometry::from(const Value& map) {
  if (!map.isObject()) return std::nullopt;
  PeekGeometry g;
  auto width = number(map, "width"), height = number(map, "height");
  auto page = rect(map.find("page")), rest = rect(map.find("rest")), card = rect(map.find("card")),
       source = rect(map.find("source"));
  if (!width || !height || !page || !rest || !card || !source) return std::nullopt;
  g.stage = {*width, *height};
  g.page = *page;
  g.rest = *rest;
  g.card = *card;
  g.source = *source;
  // When tab is absent or null, it falls back to the page rectangle. When tab is present but
  // malformed, the whole parse fails.
  if (const Value* tab = map.find("tab"); tab && !tab->isNull()) {
    auto parsed = rect(tab);
    if (!parsed) return std::nullopt;
    g.tab = *parsed;
  } else {
    g.tab = g.page;
  }
  // Each radius is optional and stays 0 when absent or null. Any other non-number fails the parse.
  for (auto [key, field] : {std::pair{"restRadius", &g.restRadius}, std::pair{"tabTopRadius", &g.tabTopRadius},
                            std::pair{"tabBottomRadius", &g.tabBottomRadius}}) {
    const Value* v = map.find(key);
    if (!v || v->isNull()) continue;
    if (!v->isNumber()) return std::nullopt;
    *field = v->asDouble();
  }
  const Value* full = map.find("fullscreen");
  // Only a boolean true turns full screen on. Any other type reads as false and is not an error.
  g.fullscreen = full && full->isBool() && full->asBool();
  if (!g.valid()) return std::nullopt;
  return g;
}

bool PeekGeometry::valid() const {
  // All five rectangles must be finite. Beyond that, rest needs only a positive width, so its
  // height may be zero, and source has no size requirement.
  for (const auto* r : {&page, &tab, &rest, &card, &source})
    if (!finite(*r)) return false;
  return stage.width > 0 && stage.height > 0 && positive(page) && positive(tab) && rest.size.width > 0 &&
         positive(card);
}

// Requires equality in every field, including the radii and the full-screen flag.
bool PeekGeometry::samePlacement(const PeekGeometry& other) const { return *this == other; }

}  // namespace peek
