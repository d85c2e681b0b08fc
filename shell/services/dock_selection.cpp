/*
 * Draws a rounded icon tile as a layer-backed React view in one of two looks, chosen by `glass_`.
 * The plain look is a filled tile with an optional blurred-icon tint and a template icon, under a
 * stroke ring. The glass look is a lift shadow, a coloured glow, a sheen and a gradient rim.
 * Setters store their value, some only when it changed, and call `apply`. `apply` sets every
 * layer's geometry and colour inside one transaction with animations off. Size changes, layout,
 * interface-scale notices and backing changes of the view's own window also call `apply`. Blurred
 * images come from BlurredIcon's cache; a missing one is requested once per source key, and
 * `apply` runs again when it arrives.
 */
#include "shell/services/dock_selection.h"

#include <algorithm>
#include <cmath>

#include "pages/rgba.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"

using appkit::CALayer;
using appkit::CGColor;
using appkit::NSRect;

namespace {

// The reference dynamic_cast throws std::bad_cast if the object isn't a DockSelection.
DockSelection& self(runtime::Object& o) { return dynamic_cast<DockSelection&>(o); }

constexpr CGColor kNone{0, 0, 0, 0};
CGColor white(double alpha) { return {1, 1, 1, alpha}; }

}  // namespace

// Defined once on first use as a subclass of ReactView's class. The size and layout overrides run
// the superclass implementation first, then `apply`, so the layers follow each new geometry.
runtime::Class& DockSelection::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoDockSelection", &modules::ReactView::runtimeClass());
    // Clicks reach whatever lies below.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    // The superclass implementation is looked up on each call and invoked before reapplying.
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      auto inherited = c.superclass()->instanceMethod("setFrameSize:")->implementation();
      (*inherited.as<void(appkit::NSSize)>())(o, size);
      self(o).apply();
    });
    c.method(appkit::sel::layout, [&c](runtime::Object& o) {
      auto inherited = c.superclass()->instanceMethod("layout")->implementation();
      (*inherited.as<void()>())(o);
      self(o).apply();
    });
    return c;
  }();
  return cls;
}

// Every layer is created up front, so `apply` can rely on all of them. They join the view's root
// layer on the first `apply` that finds one.
DockSelection::DockSelection(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  setWantsLayer(true);
  auto plain = [] { return std::make_shared<CALayer>(); };
  tile = plain(), background = plain(), tint = plain(), ring = plain(), ringImage = plain(), ringMask = plain();
  icon = plain(), lift = plain(), hue = plain(), hueImage = plain(), rimMask = plain();
  liftMask = std::make_shared<appkit::CAShapeLayer>();
  sheen = std::make_shared<appkit::CAGradientLayer>();
  rim = std::make_shared<appkit::CAGradientLayer>();

  // The tile clips its background and the tint, which is drawn 2.5 times larger than the tile.
  tile->masksToBounds = true;
  tile->addSublayer(background);
  tile->addSublayer(tint);
  // The blurred image shows through the background colour at 22% opacity.
  tint->opacity = 0.22;
  tint->contentsGravity = "resizeAspectFill";
  tint->masksToBounds = true;
  ring->addSublayer(ringImage);
  ringImage->contentsGravity = "resizeAspectFill";
  ringImage->masksToBounds = true;
  // As a mask, only the white border shows, so the ring image is cut to a band one border width
  // wide.
  ringMask->borderColor = white(1);
  lift->shadowColor = {0, 0, 0, 1};
  lift->shadowRadius = 3;
  // Even-odd filling of the grown rectangle and the rounded tile leaves only the area outside the
  // tile, so the lift shadow appears around the tile but not under it.
  liftMask->fillRule = "evenOdd";
  lift->mask = liftMask;
  hue->masksToBounds = true;
  hue->addSublayer(hueImage);
  hueImage->contentsGravity = "resizeAspectFill";
  sheen->masksToBounds = true;
  rimMask->borderColor = white(1);
  rim->mask = rimMask;

  // Both observer blocks capture `this`, and the destructor removes both tokens.
  auto& centre = foundation::NotificationCenter::defaultCenter();
  scaleToken_ = centre.addObserver("VeltoInterfaceScaleDidChange", nullptr,
                                   [this](const foundation::Notification&) { apply(); });
  backingToken_ = centre.addObserver(appkit::NSWindowDidChangeBackingPropertiesNotification, nullptr,
                                     [this](const foundation::Notification& note) {
                                       appkit::WindowRef w = window();
                                       // Backing changes of other windows are ignored.
                                       if (w && note.object == w.get()) apply();
                                     });
}

DockSelection::~DockSelection() {
  auto& centre = foundation::NotificationCenter::defaultCenter();
  centre.removeObserver(scaleToken_);
  centre.removeObserver(backingToken_);
}

// Invalid hex gives no colour, which the fill and stroke setters store the same as none.
std::optional<CGColor> DockSelection::colorFromHex(std::string_view text) {
  std::optional<pages::RGBA> colour = pages::RGBA::fromHex(text);
  if (!colour) return std::nullopt;
  return CGColor{colour->red, colour->green, colour->blue, colour->alpha};
}

void DockSelection::setSource(std::optional<services::IconSource> source) {
  // An equal source is ignored, so `setImage` or `setEmoji` with unchanged values doesn't reapply.
  if (source == source_) return;
  source_ = std::move(source);
  apply();
}

void DockSelection::setImage(std::optional<std::string> uri) {
  // Keeps the current emoji and replaces only the URI; `setEmoji` does the reverse.
  setSource(services::IconSource::make(std::move(uri), source_ ? source_->emoji : std::nullopt));
}

void DockSelection::setEmoji(std::optional<std::string> emoji) {
  setSource(services::IconSource::make(source_ ? source_->uri : std::nullopt, std::move(emoji)));
}

void DockSelection::setTheme(std::optional<std::string> kind) {
  // No kind is stored as the empty string, which matches neither "template" nor "blur".
  kind_ = kind.value_or("");
  apply();
}
void DockSelection::setFill(std::optional<std::string> hex) {
  fill_ = hex ? colorFromHex(*hex) : std::nullopt;
  apply();
}
void DockSelection::setStroke(std::optional<std::string> hex) {
  stroke_ = hex ? colorFromHex(*hex) : std::nullopt;
  apply();
}
void DockSelection::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  apply();
}
void DockSelection::setStrokeWidth(double width) {
  strokeWidth_ = width;
  apply();
}
void DockSelection::setDark(bool dark) {
  dark_ = dark;
  apply();
}
void DockSelection::setIconSize(double size) {
  iconSize_ = size;
  apply();
}
void DockSelection::setGlass(std::optional<bool> glass) {
  // A missing value counts as false, and nothing is redone when it equals the current state.
  if (glass.value_or(false) == glass_) return;
  glass_ = glass.value_or(false);
  apply();
}
void DockSelection::setColorRing(std::optional<bool> colorRing) {
  if (colorRing.value_or(false) == colorRing_) return;
  colorRing_ = colorRing.value_or(false);
  apply();
}
void DockSelection::setOutline(std::optional<bool> outline) {
  if (outline.value_or(false) == outline_) return;
  outline_ = outline.value_or(false);
  apply();
}

// An explicit stroke wins. Glass gets no automatic stroke. A template tile filled near black, with
// luminance under 0.01, gets ringOnBlack. With no result, `applyRing` draws a soft-light white
// border.
std::optional<CGColor> DockSelection::ringStroke() const {
  if (stroke_) return stroke_;
  if (glass_) return std::nullopt;
  if (kind_ == "template" && fill_ && services::IconTheme::luminance(*fill_) < 0.01)
    return services::IconTheme::ringOnBlack();
  return std::nullopt;
}

void DockSelection::apply() {
  std::shared_ptr<CALayer> root = layer();
  // Nothing happens until the view has a layer. The first call after that stacks the sublayers
  // once, from the bottom up: lift, tile, ring, icon, hue, sheen, rim.
  if (!root) return;
  ++applies_;
  appkit::CATransaction::begin();
  // Disabling actions makes every property change take effect at once instead of animating.
  appkit::CATransaction::setDisableActions(true);
  if (tile->superlayer() != root) {
    root->insertSublayer(tile, 0);
    root->insertSublayerBelow(lift, tile);
    root->insertSublayerAbove(ring, tile);
    root->insertSublayerAbove(icon, ring);
    root->insertSublayerAbove(hue, icon);
    root->insertSublayerAbove(sheen, hue);
    root->insertSublayerAbove(rim, sheen);
  }
  // For example, glass with colorRing and no outline hides tile, icon, lift and rim, and shows
  // ring, hue and sheen.
  tile->hidden = icon->hidden = glass_ || outline_;
  ring->hidden = glass_ && !colorRing_;
  hue->hidden = sheen->hidden = !(glass_ && !outline_);
  lift->hidden = rim->hidden = !(glass_ && !colorRing_);

  NSRect bounds = this->bounds();
  double width = bounds.size.width, height = bounds.size.height;
  // The radius is capped at half the width, so a 40-wide tile asked for 30 gets 20.
  double radius = std::min(cornerRadius_, width / 2);
  appkit::WindowRef w = window();
  // With no window yet, a scale of 2 is assumed.
  double scale = w ? w->backingScaleFactor() : 2;
  // `big` is 2.5 times the size and centred on the bounds. With 40 wide from 0, it runs from -30
  // to 70, centred on 20.
  NSRect big{{bounds.origin.x - 0.75 * width, bounds.origin.y - 0.75 * height}, {width * 2.5, height * 2.5}};
  std::optional<services::BlurredIcon> blurred = blurredIcon();
  // Rounds the stroke to whole device pixels: 1.3 at scale 2 becomes round(2.6)/2 = 1.5.
  double ringWidth = std::round(strokeWidth_ * scale) / scale;

  if (glass_) {
    applyGlass(radius, ringWidth, big);
    // Under glass, the ring is drawn only with colorRing.
    if (colorRing_) applyRing(radius, ringWidth, big, blurred);
  } else {
    tile->frame = bounds;
    tile->cornerRadius = radius;
    tile->cornerCurve = "continuous";
    background->frame = bounds;
    tint->frame = big;
    icon->frame = {{(width - iconSize_) / 2, (height - iconSize_) / 2}, {iconSize_, iconSize_}};
    // The icon carries an image only for the template kind with a source, and is emptied
    // otherwise.
    icon->contents = kind_ == "template" && source_ ? services::TemplateIcon::of(source_) : nullptr;
    applyRing(radius, ringWidth, big, blurred);
    // A blur replaces the fill: the background turns white (0.2 alpha when dark), and the tint
    // shows the blurred image.
    if (blurred) {
      background->backgroundColor = white(dark_ ? 0.2 : 1.0);
      tint->contents = blurred->plain;
      tint->hidden = false;
    } else {
      background->backgroundColor = fill_.value_or(kNone);
      tint->contents = nullptr;
      tint->hidden = true;
    }
  }
  appkit::CATransaction::commit();
}

std::optional<services::BlurredIcon> DockSelection::blurredIcon() {
  // Only the blur kind with a source uses an image. A cached one is returned straight away.
  if (kind_ != "blur" || !source_) return std::nullopt;
  if (auto cached = services::BlurredIcon::cached(*source_)) return cached;
  // Blurring takes its time: it is made off the main thread, and the view shows it once it is
  // there. One request per source, so an icon that doesn't load isn't tried on every change.
  std::string key = source_->key();
  if (blurAsked_ == key) return std::nullopt;
  blurAsked_ = key;
  // The callback holds the view weakly, so a view that is gone is skipped. It reapplies only if
  // the view still shows the same source and the cache now holds its image.
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  services::BlurredIcon::prepare(*source_, [weak, key] {
    auto self = std::static_pointer_cast<DockSelection>(weak.lock());
    if (self && self->source_ && self->source_->key() == key && services::BlurredIcon::cached(*self->source_))
      self->apply();
  });
  return std::nullopt;
}

// With a blurred image, the ring is that image seen through ringMask's band. It sits on black when
// dark and white otherwise, using the dark-ring image at 0.75 opacity when dark. Under glass with
// colorRing it is the plain image on a clear backing. Without an image, the ring is a plain border
// coloured by `ringStroke`.
void DockSelection::applyRing(double radius, double width, NSRect big, const std::optional<services::BlurredIcon>& blurred) {
  NSRect bounds = this->bounds();
  for (const auto& l : {ring, ringMask}) {
    l->frame = bounds;
    l->cornerRadius = radius;
    l->cornerCurve = "continuous";
  }
  ringImage->frame = big;
  ringMask->borderWidth = width;
  if (blurred) {
    ring->mask = ringMask;
    bool coloured = glass_ && colorRing_;
    ring->backgroundColor = coloured ? kNone : dark_ ? CGColor{0, 0, 0, 1} : white(1);
    ring->borderWidth = 0;
    // Clears any soft-light blend left from an earlier pass without a blurred image.
    ring->compositingFilter.clear();
    bool darkRing = dark_ && !coloured;
    ringImage->contents = darkRing ? blurred->darkRing : blurred->plain;
    ringImage->opacity = darkRing ? 0.75 : 1;
    ringImage->hidden = false;
  } else {
    ring->mask = nullptr;
    ring->backgroundColor = kNone;
    ring->borderWidth = width;
    std::optional<CGColor> stroke = ringStroke();
    ring->borderColor = stroke.value_or(white(1));
    // A white border with no stroke colour is blended soft-light; an explicit colour draws as it
    // is.
    ring->compositingFilter = stroke ? "" : "CISoftLightBlendMode";
    ringImage->contents = nullptr;
    ringImage->hidden = true;
  }
}

void DockSelection::applyGlass(double radius, double width, NSRect big) {
  NSRect bounds = this->bounds();
  // In unit gradient points, y 1 is the top of an unflipped layer. Start and end swap when the
  // layer or the view is flipped, so the gradients always run from the top down.
  bool flipped = layer()->geometryFlipped || isFlipped();
  double startY = flipped ? 0 : 1, endY = flipped ? 1 : 0;
  for (const std::shared_ptr<CALayer>& l : {hue, std::static_pointer_cast<CALayer>(sheen),
                                            std::static_pointer_cast<CALayer>(rim), rimMask}) {
    l->frame = bounds;
    l->cornerRadius = radius;
    l->cornerCurve = "continuous";
  }
  lift->frame = bounds;
  lift->shadowPath = appkit::CGPath::roundedRect(bounds, radius);
  lift->shadowOpacity = dark_ ? 0.5 : 0.2;
  // The shadow falls one point toward the bottom, whichever way the layer is flipped.
  lift->shadowOffset = {0, flipped ? 1.0 : -1.0};
  // The mask reaches 12 points past each edge, leaving room for the shadow outside the tile.
  NSRect grown{{bounds.origin.x - 12, bounds.origin.y - 12}, {bounds.size.width + 24, bounds.size.height + 24}};
  liftMask->path = appkit::CGPath{{{grown, 0}, {bounds, radius}}, {}};

  appkit::CGImageRef glowImage;
  // `glowImage` stays null while no blurred icon is ready. The glow colour comes only from a
  // template fill.
  if (auto blurred = blurredIcon()) glowImage = services::GlassGlow::of(*source_, *blurred->plain);
  std::optional<CGColor> glowColour = kind_ == "template" && fill_ ? services::GlassGlow::of(*fill_) : std::nullopt;
  // `hueImage` lives inside `hue`, so `big` is shifted into `hue`'s own coordinates.
  hueImage->frame = {{big.origin.x - bounds.origin.x, big.origin.y - bounds.origin.y}, big.size};
  hueImage->contents = glowImage;
  hue->backgroundColor = glowColour.value_or(kNone);
  // Overrides `apply`'s visibility: the glow hides for outline, or when there is neither an image
  // nor a colour to glow with.
  hue->hidden = outline_ || (!glowImage && !glowColour);
  hue->opacity = dark_ ? 0.35 : 0.3;

  // The sheen fades from a white highlight at the top to clear by 60% of the height.
  sheen->colors = {white(dark_ ? 0.12 : 0.4), white(0)};
  sheen->locations = {0, 0.6};
  sheen->startPoint = {0.5, startY};
  sheen->endPoint = {0.5, endY};
  rimMask->borderWidth = width;
  rim->colors = {white(dark_ ? 0.5 : 1.0), white(dark_ ? 0.14 : 0.55)};
  // With no locations, the rim gradient spreads evenly from top to bottom and shows only through
  // rimMask's border band.
  rim->locations.clear();
  rim->startPoint = {0.5, startY};
  rim->endPoint = {0.5, endY};
}
