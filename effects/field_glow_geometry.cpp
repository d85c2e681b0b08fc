/*
 * Turns the UI's look dictionary into a FieldGlowLook, then a look and a field size into the stops
 * of three plates: tail, cap and comet. fronts() sizes how far the plates reach past the field,
 * fadingPast() builds the horizontal fade, lined() adds the bottom line, and plate() quantises the
 * colours. GlowPlateLayer::paint lays one plate onto its layers.
 */
#include "effects/field_glow_geometry.h"

#include <algorithm>
#include <cmath>

namespace effects {
namespace {

// Only the numeric entries of an array, in order; null or a non-array gives an empty list.
std::vector<double> numbers(const velto::Value* list) {
  std::vector<double> out;
  if (!list || !list->isArray()) return out;
  for (const auto& v : list->asArray())
    if (v.isNumber()) out.push_back(v.asDouble());
  return out;
}

double number(const velto::Value& look, const char* key) {
  const velto::Value* v = look.find(key);
  return v && v->isNumber() ? v->asDouble() : 0;
}

// A colour channel on a byte scale: rounded half away from zero, held to 0…255, as a fraction.
double byteScaled(double v) { return std::clamp(std::round(v), 0.0, 255.0) / 255; }

}  // namespace

// A non-object gives the default look, whose tailCeiling is 1; a non-array "glow" entry stays as
// an empty one, which plates() skips.
FieldGlowLook FieldGlowLook::fromValue(const velto::Value& value) {
  if (!value.isObject()) return {};
  FieldGlowLook look;
  look.rgba = numbers(value.find("rgba"));
  if (const velto::Value* glow = value.find("glow"); glow && glow->isArray())
    for (const auto& entry : glow->asArray()) look.glow.push_back(entry.isArray() ? numbers(&entry) : std::vector<double>{});
  look.tailFade = numbers(value.find("tailFade"));
  look.capFade = numbers(value.find("capFade"));
  look.tail = number(value, "tail");
  look.cap = number(value, "cap");
  look.frontShare = number(value, "frontShare");
  look.tailCeiling = number(value, "tailCeiling");
  look.line = number(value, "line");
  look.floor = number(value, "floor");
  return look;
}

namespace FieldGlowGeometry {

// Example: tail 40, cap 20, frontShare 0.25 and width 100 give k 0.625 and fronts {25, 12.5}; a
// tail that isn't positive, NaN included, gives none.
std::pair<double, double> fronts(const FieldGlowLook& look, double width) {
  if (!(look.tail > 0)) return {0, 0};
  double k = std::min(width * look.frontShare / look.tail, 1.0);
  return {look.tail * k, look.cap * k};
}

// Example: width 100 and a tail front of 25 cap progress at 0.75. A NaN progress passes through
// min() and fails the comparison, so it becomes the floor.
double filled(double progress, const FieldGlowLook& look, double width) {
  if (!(width > 0)) return look.floor;
  double v = std::min(progress, 1 - fronts(look, width).first / width);
  return v >= look.floor ? v : look.floor;
}

// Full opacity over the body, then the fall-off spread evenly across the front: body 100, front 25
// and falloff {1, 0.5, 0} give {0,1}, {0.8,1}, {0.9,0.5}, {1,0}. Fewer than two values or no
// length give just {0,1}.
Pairs fadingPast(double body, double front, const std::vector<double>& falloff) {
  size_t n = falloff.size();
  if (!(body + front > 0) || n < 2) return {{0, 1}};
  Pairs out{{0, 1}};
  for (size_t j = 0; j < n; ++j)
    out.push_back({(body + front * static_cast<double>(j) / static_cast<double>(n - 1)) / (body + front), falloff[j]});
  return out;
}

// Squeezes the profile into the top 1 − line/height and appends the line's full-strength band;
// paint() leaves those last two stops out of the fill and strokes the line in the last colour.
Pairs lined(const Pairs& pairs, double line, double height) {
  double c = height > 0 ? 1 - line / height : 1;
  Pairs out;
  for (const auto& [position, strength] : pairs) out.push_back({c * position, strength});
  out.push_back({c, 1});
  out.push_back({1, 1});
  return out;
}

FieldGlowPlateStops plate(const FieldGlowLook& look, const Pairs& glowPairs, const Pairs& fadePairs, double extra) {
  std::vector<double> base = look.rgba.size() == 4 ? look.rgba : std::vector<double>{0, 0, 0, 1};
  FieldGlowPlateStops out;
  for (const auto& [position, strength] : glowPairs) {
    // Without exactly four rgba values the base is opaque black; alpha times strength is rounded
    // on the byte scale like the channels: 0.5 at strength 0.6 gives 76.5, so 77/255.
    out.colors.push_back(
        {byteScaled(base[0]), byteScaled(base[1]), byteScaled(base[2]), byteScaled(base[3] * strength * 255)});
    out.stops.push_back(position);
  }
  for (const auto& [position, opacity] : fadePairs) {
    out.fade.push_back(opacity);
    out.fadeStops.push_back(position);
  }
  out.extra = extra;
  return out;
}

FieldGlowPlates plates(const FieldGlowLook& look, double width, double height) {
  auto [t, c] = fronts(look, width);
  Pairs pairs;
  for (const auto& entry : look.glow)
    if (entry.size() == 2) pairs.push_back({entry[0], entry[1]});
  Pairs tailProfile, capProfile;
  for (const auto& [position, strength] : pairs) {
    // The tail plate takes strength up to tailCeiling and the cap takes the rest: ceiling 0.4 and
    // strength 0.7 give 0.4 and 0.3.
    double low = std::min(look.tailCeiling, strength);
    tailProfile.push_back({position, low});
    capProfile.push_back({position, strength - low});
  }
  Pairs capFade = fadingPast(width, c, look.capFade);
  // The comet shares the cap's fade; fadingPast always yields a first pair for it to replace.
  Pairs cometFade = capFade;
  cometFade.front() = {0, 0};  // the comet rises from nothing at the left edge
  Pairs tailFade = fadingPast(width, t, look.tailFade);
  // Only the cap and comet carry the bottom line; the tail plate reaches past the field by the
  // tail front, the others by the cap front.
  return {plate(look, tailProfile, tailFade, t), plate(look, lined(capProfile, look.line, height), capFade, c),
          plate(look, lined(pairs, look.line, height), cometFade, c)};
}

}  // namespace FieldGlowGeometry

std::shared_ptr<GlowPlateLayer> GlowPlateLayer::make() {
  auto plate = std::make_shared<GlowPlateLayer>();
  plate->addSublayer(plate->fill);
  plate->addSublayer(plate->rim);
  plate->rim->addSublayer(plate->stroke);
  return plate;
}

GlowPlateLayer::GlowPlateLayer()
    : fill(std::make_shared<appkit::CAGradientLayer>()),
      fadeMask(std::make_shared<appkit::CAGradientLayer>()),
      rim(std::make_shared<appkit::CALayer>()),
      stroke(std::make_shared<appkit::CALayer>()),
      taper(std::make_shared<appkit::CAGradientLayer>()) {
  masksToBounds = true;
  mask = fadeMask;
  rim->anchorPoint = {0, 0};
  rim->masksToBounds = true;
  stroke->cornerCurve = "continuous";
}

void GlowPlateLayer::paint(const FieldGlowPlateStops& stops, bool flipped, appkit::NSSize field, double radius,
                           double line) {
  double w = field.width, h = field.height;
  std::vector<appkit::CGColor> colors;
  for (const auto& c : stops.colors) colors.push_back({c.red, c.green, c.blue, c.alpha});
  // A lined profile ends with the line's own band, which the stroke draws.
  size_t m = line > 0 ? (colors.size() >= 2 ? colors.size() - 2 : 0) : colors.size();
  appkit::NSRect plateBounds{{0, 0}, bounds.size};
  fill->frame = plateBounds;
  fill->bounds = plateBounds;
  fill->colors.assign(colors.begin(), colors.begin() + static_cast<long>(m));
  // Locations are set only when they pair one-to-one with the colours; otherwise they are emptied.
  fill->locations = stops.stops.size() == stops.colors.size()
                        ? std::vector<double>(stops.stops.begin(), stops.stops.begin() + static_cast<long>(m))
                        : std::vector<double>{};
  // Colours run top to bottom, so the gradient starts at y 1 unflipped and at y 0 flipped.
  fill->startPoint = {0.5, flipped ? 0.0 : 1.0};
  fill->endPoint = {0.5, flipped ? 1.0 : 0.0};
  fill->hidden = m < 2;

  double r = std::min(std::min(w, h) / 2, std::max(radius, 0.0));
  double H = std::min(std::max(r, line), h);
  rim->bounds = {{0, 0}, {w, H}};
  rim->position = {rim->position.x, flipped ? h - H : 0};
  rim->frame = {rim->position, {w, H}};
  // The stroke spans the whole field, shifted so its bottom meets the rim's; the clipping rim
  // shows only the bottom edge and corners.
  stroke->frame = {{0, flipped ? H - h : 0}, {w, h}};
  stroke->bounds = {{0, 0}, {w, h}};
  stroke->cornerRadius = r;
  stroke->borderWidth = line;
  stroke->borderColor = colors.empty() ? appkit::CGColor{} : colors.back();

  taper->frame = rim->bounds;
  taper->bounds = rim->bounds;
  taper->colors = {{0, 0, 0, 0}, {0, 0, 0, 1}};
  double q = std::min(H > 1 ? line / H : line, 1.0);
  taper->startPoint = {0.5, flipped ? 0.0 : 1.0};
  taper->endPoint = {0.5, flipped ? 1 - q : q};
  rim->mask = line < r ? taper : nullptr;
  rim->hidden = std::min(line, H) <= 0;

  fadeMask->frame = plateBounds;
  fadeMask->bounds = plateBounds;
  fadeMask->colors.clear();
  for (double a : stops.fade) fadeMask->colors.push_back({0, 0, 0, a});
  fadeMask->locations = stops.fadeStops.size() == stops.fade.size() ? stops.fadeStops : std::vector<double>{};
  fadeMask->startPoint = {0, 0.5};
  fadeMask->endPoint = {1, 0.5};
  // Fewer than two fade values leave the plate unmasked.
  mask = stops.fade.size() >= 2 ? fadeMask : nullptr;
}

}  // namespace effects
