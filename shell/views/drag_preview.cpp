/*
 * Shows a click-through panel that follows a drag, built from pictures taken when the drag begins.
 * begin snapshots the source window at half scale and the chip at the window's backing scale, then
 * composes the card bitmap. update shows the panel, moves it, or morphs it between the pill and
 * the card. setPage and setPlaceholder lay a page picture over the card. end either grows the
 * panel into a newly opened window or fades it where it is. generation_ is raised on every
 * release, so pending morphs, landing retries and fades from an earlier drag find a mismatch and
 * do nothing. Every call after a begin whose window was not found returns early, because source_
 * is empty.
 */
#include "shell/views/drag_preview.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/url.h"
#include "host/windows/interface_scale.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer_render.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/views/view_support.h"
#include "shell/windows/window_manager.h"

namespace {

using appkit::CGImageRef;
using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSSize;

// The card bitmap is twice kCardSize (209 × 110 → 418 × 220), and the pill stays at least
// kMorphDelay seconds before it becomes the card.
constexpr uint32_t kCardPixelsWide = 418, kCardPixelsHigh = 220;
constexpr double kMorphDelay = 0.03;

// Converts fractional seconds, for example 1.0 / 120 for the animation tick of about 8.3 ms.
dispatch::Duration seconds(double s) {
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

using views::backgroundInstance;
// Every layer change here is made without implicit animation.
using views::withoutActions;

NSRect rectOf(const modules::Rect& r) { return NSRect::make(r.x, r.y, r.width, r.height); }

// Interpolates each component linearly: t = 0 gives a, t = 1 gives b, and t = 0.5 the midpoint.
NSRect lerp(NSRect a, NSRect b, double t) {
  return NSRect::make(a.origin.x + (b.origin.x - a.origin.x) * t, a.origin.y + (b.origin.y - a.origin.y) * t,
                      a.size.width + (b.size.width - a.size.width) * t,
                      a.size.height + (b.size.height - a.size.height) * t);
}

// Uses the dark background only when a content view exists and is dark.
appkit::CGColor windowBackground(const appkit::NSWindow& window) {
  return views::windowBackground(window, window.contentView() && views::isDark(*window.contentView()));
}

// The title in the system font, 34 points, medium weight, in ink: one line of its natural width
// at most `maxWidth`, its end cut with an ellipsis; centred on `midX` with its top edge at `top`
// (top-left coordinates).
void drawTitle(appkit::CGBitmapContext& context, const std::string& title, appkit::CGColor ink, double midX,
               double top, double maxWidth) {
  if (title.empty() || maxWidth <= 0) return;
  // The text is rendered into its own Cairo surface of the context's size and then composited over
  // the whole context, so nothing is drawn if that rendering fails.
  auto glyphs = views::drawWithCairo(context.width(), context.height(), [&](cairo_t* cr) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, "Sans");
    pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
    pango_font_description_set_absolute_size(font, 34 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, title.c_str(), -1);
    int naturalWidth = 0, height = 0;
    pango_layout_get_pixel_size(layout, &naturalWidth, &height);
    // The clamped width is used for centring: an ellipsized title is laid out exactly maxWidth
    // wide, so it starts at midX − maxWidth / 2.
    double width = std::min(double(naturalWidth), maxWidth);
    if (naturalWidth > maxWidth) {
      // The layout width is given in Pango units, so points are multiplied by PANGO_SCALE, and the
      // ellipsis applies only to titles wider than the limit.
      pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    cairo_set_source_rgba(cr, ink.red, ink.green, ink.blue, ink.alpha);
    cairo_move_to(cr, midX - width / 2, top);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  });
  if (glyphs) context.drawImage(*glyphs, NSRect::make(0, 0, context.width(), context.height()));
}

}  // namespace

// The preview is owned by a shared_ptr, so weak_from_this in timers and observers gives a pointer
// that can be locked. The private constructor is why new is used here instead of make_shared.
DragPreview& DragPreview::shared() {
  static std::shared_ptr<DragPreview> preview(new DragPreview());
  return *preview;
}

DragPreview::DragPreview()
    : rim_(std::make_shared<appkit::CALayer>()), picture_(std::make_shared<appkit::CALayer>()) {}

void DragPreview::begin(const std::string& windowId, const modules::Rect& chip, const modules::Point& grab) {
  // Cancelling first hides any earlier panel and raises the generation, so an old landing or fade
  // stops. An unknown window id then leaves source_ empty, and every later call returns early.
  cancel();
  appkit::WindowRef window = WindowManager::shared().window(windowId);
  if (!window) return;
  source_ = window;
  // The observer captures only a weak pointer, and closing the source window cancels the drag.
  std::weak_ptr<DragPreview> weak = weak_from_this();
  sourceClosing_ = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSWindowWillCloseNotification, static_cast<const runtime::Object*>(window.get()),
      [weak](const foundation::Notification&) {
        if (auto self = weak.lock()) self->cancel();
      });
  // The grab point becomes an offset from the chip's top-left corner: a chip at (10, 5) grabbed at
  // (60, 20) gives (50, 15) at unit scale.
  pillSize_ = VeltoInterfaceScale::windowSizeFromRoot({chip.width, chip.height});
  grab_ = {VeltoInterfaceScale::windowLengthFromRoot(grab.x - chip.x),
           VeltoInterfaceScale::windowLengthFromRoot(grab.y - chip.y)};
  // The whole window is taken at half scale for the card (400 × 300 → 200 × 150 pixels), and the
  // chip at full backing scale for the pill.
  windowImage_ = snapshot(window, std::nullopt, 0.5);
  pillImage_ = snapshot(window, contentRect(rectOf(chip), window), window->backingScaleFactor());
  composeCard();
}

CGImageRef DragPreview::snapshot(const appkit::WindowRef& window, std::optional<NSRect> rect, double scale) {
  if (!window) return nullptr;
  appkit::ViewRef content = window->contentView();
  if (!content || !content->layer()) return nullptr;
  NSRect bounds = content->bounds();
  NSRect r = rect.value_or(NSRect::make(0, 0, bounds.width(), bounds.height()));
  // Returns nothing for an empty rect or a non-positive scale, and below after rounding for a side
  // under 1 or over 16384 pixels.
  if (r.width() <= 0 || r.height() <= 0 || scale <= 0) return nullptr;
  double w = std::round(r.width() * scale), h = std::round(r.height() * scale);
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return nullptr;
  auto width = static_cast<uint32_t>(w), height = static_cast<uint32_t>(h);
  // Tightly packed RGBA, four bytes per pixel, so each row is width × 4 bytes.
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  appkit::CGDrawContext context(pixels.data(), width, height, size_t(width) * 4);
  // The window background goes down first, so transparent content shows over it as it does in the
  // window.
  context.fillAll(windowBackground(*window));
  context.scale(scale, scale);
  // The rect is given from the top, but the context counts from the bottom. For bounds 300 high
  // and a rect at y 5 and 30 high, this shifts by 5 + 30 − 300 = −265, so the rect's bottom edge
  // lands on pixel row 0.
  context.translate(-r.minX(), r.minY() + r.height() - bounds.height());
  // A flipped view draws top-down, so the drawing is mirrored within the bounds' height before the
  // view tree is rendered.
  if (content->isFlipped() || content->layer()->geometryFlipped) {
    context.translate(0, bounds.height());
    context.scale(1, -1);
  }
  context.translate(-bounds.minX(), -bounds.minY());
  appkit::renderViewTree(*content, context);
  return std::make_shared<appkit::CGImage>(width, height, std::move(pixels));
}

NSRect DragPreview::contentRect(NSRect rootRect, const appkit::WindowRef& window) const {
  appkit::ViewRef content = window ? window->contentView() : nullptr;
  if (!content) return rootRect;
  NSRect inWindow = VeltoInterfaceScale::windowRectFromRoot(rootRect, window);
  // Two opposite corners are converted and then normalised with min and abs, so a conversion that
  // flips an axis still gives a positive size.
  NSPoint a = content->convertPointFromView(inWindow.origin, nullptr);
  NSPoint c = content->convertPointFromView({inWindow.maxX(), inWindow.maxY()}, nullptr);
  NSRect r = NSRect::make(std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x), std::abs(c.y - a.y));
  NSRect b = content->bounds();
  // A flipped view's top distance counts from bounds.minY, and an unflipped one's from bounds.maxY
  // downward.
  double top = content->isFlipped() ? r.minY() - b.minY() : b.maxY() - r.maxY();
  return NSRect::make(r.minX() - b.minX(), top, r.width(), r.height());
}

void DragPreview::composeCard() {
  auto window = source_.lock();
  if (!window || !windowImage_) return;
  double W = window->frame().width(), H = window->frame().height();
  if (W <= 0 || H <= 0) return;
  // Pixels per window point chosen so the window covers the whole card in both directions, pinned
  // at the top-left. For 400 × 300 this is 2 × max(0.5225, 0.367) = 1.045, and the window is drawn
  // 418 × 313.5 with its bottom cut off.
  double k = 2 * std::max(kCardSize.width / W, kCardSize.height / H);
  appkit::CGBitmapContext context(kCardPixelsWide, kCardPixelsHigh);
  if (!context.valid()) return;
  // Top-left coordinates in pixels: what overflows right or below is cut off by the bitmap.
  context.drawImage(*windowImage_, NSRect::make(0, 0, W * k, H * k));
  // The page is scaled by the same k, and its frame is already measured from the window's top-left
  // corner.
  if (pageImage_ && pageImage_->image) {
    NSRect f = pageImage_->frame;
    context.drawImage(*pageImage_->image, NSRect::make(k * f.minX(), k * f.minY(), k * f.width(), k * f.height()));
  }
  // Only the stored image changes here; a shown layer picks it up through showCardNow or place.
  cardImage_ = context.makeImage();
}

void DragPreview::showCardNow() {
  withoutActions([&] {
    // Zero aspect lets the picture fill the rim again after a landing has pinned it to the top.
    windowAspect_ = 0;
    picture_->contents = cardImage_;
    picture_->contentsGravity = "resizeAspectFill";
    layoutPicture();
  });
}

void DragPreview::setPage(const std::vector<uint8_t>& png, const modules::Rect& frame) {
  auto window = source_.lock();
  if (!window) return;
  auto image = appkit::CGImage::fromPNG(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  // Bytes that are not a readable PNG leave the page and the card unchanged.
  if (!image) return;
  NSRect r = VeltoInterfaceScale::windowRectFromRoot(rectOf(frame), window);
  // windowRectFromRoot counts from the window's bottom, so the top distance is H − maxY. In a
  // 300-point window, root (0, 40, 400, 260) gives a rect with maxY 260 and a frame at y 40.
  pageImage_ = PagePicture{image, NSRect::make(r.minX(), window->frame().height() - r.maxY(), r.width(), r.height())};
  composeCard();
  // A card already on screen swaps its picture at once, while a pill keeps showing the chip.
  if (shape_ == "card") showCardNow();
}

CGImageRef DragPreview::placeholderImage(NSSize size, bool dark, const std::string& title,
                                         const std::optional<std::string>& favicon) {
  // One pixel per point, rounded up.
  auto width = static_cast<uint32_t>(std::ceil(size.width)), height = static_cast<uint32_t>(std::ceil(size.height));
  appkit::CGBitmapContext context(width, height);
  if (!context.valid()) return nullptr;
  // The grey levels 0.12 and 0.97 come out as 31 and 247 per channel. The ink is 70% white on dark
  // and 60% black on light.
  double level = dark ? 0.12 : 0.97;
  context.fill({level, level, level, 1});
  appkit::CGColor ink = dark ? appkit::CGColor{1, 1, 1, 0.7} : appkit::CGColor{0, 0, 0, 0.6};

  appkit::ImageRef icon;
  bool templated = false;
  // Only file and data URLs are loaded; a URL that can't be parsed or read falls back to the
  // system globe.
  if (auto url = favicon ? velto::url::parse(*favicon) : std::nullopt) {
    if (url->scheme == "file") {
      if (auto path = url->filePath()) icon = appkit::NSImage::contentsOfFile(*path);
    } else if (url->scheme == "data") {
      icon = appkit::NSImage::fromDataURL(*favicon);
    }
  }
  if (!icon) {
    // The desktop's icon themes name the globe after the web browser.
    icon = appkit::NSImage::systemSymbol("globe", 64);
    if (!icon) icon = appkit::NSImage::systemSymbol("web-browser", 64);
    // Only a system symbol is tinted with the ink, and a favicon is drawn in its own colours.
    templated = static_cast<bool>(icon);
  }
  double midX = size.width / 2, midY = size.height / 2;
  // The drawing below is in the bitmap's top-left coordinates: the icon's bottom edge sits 12 points
  // above the middle, the title's top edge 12 points below it.
  if (icon) {
    // On a page 258 high, midY is 129, so the icon spans y 53 to 117 from the top.
    NSRect iconRect = NSRect::make(midX - 32, size.height - (midY + 12 + 64), 64, 64);
    if (templated) {
      appkit::CGBitmapContext tinted(64, 64);
      if (icon->drawInRect(tinted, NSRect::make(0, 0, 64, 64))) {
        // The sourceIn blend keeps the symbol's alpha and replaces its colour, so only the glyph
        // takes the ink.
        tinted.fill(ink, appkit::CGBlendMode::sourceIn);
        if (auto glyph = tinted.makeImage()) context.drawImage(*glyph, iconRect);
      }
    } else {
      icon->drawInRect(context, iconRect);
    }
  }
  // The title's top edge is 12 points below the middle (141 on a page 258 high), and it is held 40
  // points inside each side.
  drawTitle(context, title, ink, midX, size.height - midY + 12, size.width - 80);
  return context.makeImage();
}

void DragPreview::setPlaceholder(const std::string& title, const std::optional<std::string>& favicon) {
  auto window = source_.lock();
  // A page already set wins, so a placeholder never replaces a real page.
  if (!window || pageImage_) return;
  NSRect frame = window->frame();
  double top = VeltoInterfaceScale::windowLengthFromRoot(42);
  // The placeholder covers the window below 42 root points, and its height is kept at least 1, for
  // example 300 − 42 = 258.
  NSSize size{frame.width(), std::max(frame.height() - top, 1.0)};
  if (size.width < 1) return;
  bool dark = window->contentView() && views::isDark(*window->contentView());
  auto image = placeholderImage(size, dark, title, favicon);
  if (!image) return;
  pageImage_ = PagePicture{image, NSRect::make(0, top, size.width, size.height)};
  composeCard();
  if (shape_ == "card") showCardNow();
}

void DragPreview::update(const std::string& shape, const modules::Point& at) {
  auto window = source_.lock();
  if (!window) return;
  NSPoint point = VeltoInterfaceScale::screenPointFromRoot({at.x, at.y}, window);
  // The asked shape and point are recorded before any branch, so a morph scheduled earlier uses
  // the latest ones.
  wanted_ = shape;
  lastPoint_ = point;
  if (shape == "hidden") {
    // Hiding keeps the pictures and the source, so the next update shows the drag again.
    hide();
    return;
  }
  if (!panel_) makePanel();
  // Each showing starts as the pill, whatever shape was asked. shownAt_ starts the morph delay.
  if (shape_ == "hidden") {
    shownAt_ = appkit::CACurrentMediaTime();
    shape_ = "pill";
    // Stops any fade left from an earlier end and restores full alpha.
    stopAnimation();
    panel_->setAlphaValue(1);
    place("pill", point, false);
    // A background instance keeps a normal level and is ordered just above the source window;
    // otherwise the panel floats in front.
    if (backgroundInstance())
      panel_->orderWindow(appkit::NSWindowOrderingMode::above, window->windowNumber());
    else
      panel_->orderFrontRegardless();
    if (shape == "card") scheduleMorph(kMorphDelay);
    return;
  }
  if (shape == shape_) {
    place(shape_, point, false);
  } else if (shape == "card" && appkit::CACurrentMediaTime() - shownAt_ < kMorphDelay) {
    place(shape_, point, false);
    // The pill may have been shown for a pill; the card then comes when the delay is over even
    // if the pointer rests until then.
    scheduleMorph(kMorphDelay - (appkit::CACurrentMediaTime() - shownAt_));
  } else {
    // Any other change of shape animates the resize.
    shape_ = shape;
    place(shape_, point, true);
  }
}

void DragPreview::scheduleMorph(double delay) {
  std::weak_ptr<DragPreview> weak = weak_from_this();
  uint64_t generation = generation_;
  dispatch::Queue::main().after(seconds(std::max(delay, 0.0)), [weak, generation] {
    auto self = weak.lock();
    // Stops if the drag was released or restarted, the pill was hidden or is already the card, or
    // the card is no longer wanted.
    if (!self || self->generation_ != generation || self->shape_ != "pill" || self->wanted_ != "card") return;
    self->shape_ = "card";
    self->place("card", self->lastPoint_, true);
  });
}

void DragPreview::makePanel() {
  bool background = backgroundInstance();
  panel_ = appkit::NSWindow::make(NSRect::make(0, 0, kCardSize.width, kCardSize.height),
                                  appkit::NSWindowStyleMask::nonactivatingPanel,
                                  views::unfocusedPanelClass("DragPreview.Panel"));
  // A floating level is used unless this is a background instance.
  panel_->setLevel(background ? appkit::NSWindowLevel::normal : appkit::NSWindowLevel::floating);
  panel_->ignoresMouseEvents = true;
  panel_->setOpaque(false);
  panel_->backgroundColor = [](bool) { return appkit::CGColor{0, 0, 0, 0}; };
  panel_->hasShadow = true;
  panel_->isReleasedWhenClosed = false;
  // All spaces, transient, ignored by cycling, full-screen auxiliary.
  panel_->setCollectionBehavior((1ull << 0) | (1ull << 3) | (1ull << 6) | (1ull << 8));
  auto content = appkit::NSView::make(panel_->contentLayoutRect());
  content->setWantsLayer(true);
  content->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  panel_->setContentView(content);
  withoutActions([&] {
    rim_->frame = content->bounds();
    rim_->bounds = NSRect::make(0, 0, content->bounds().width(), content->bounds().height());
    rim_->autoresizingMask = 2 | 16;
    rim_->masksToBounds = true;
    rim_->borderWidth = 0.5;
    content->layer()->addSublayer(rim_);
    picture_->frame = rim_->bounds;
    picture_->bounds = rim_->bounds;
    picture_->contentsGravity = "resizeAspectFill";
    rim_->addSublayer(picture_);
  });
}

void DragPreview::place(const std::string& shape, NSPoint point, bool animated) {
  bool pill = shape == "pill";
  NSSize size = pill ? pillSize_ : kCardSize;
  NSPoint grab = pill ? grab_ : kCardGrab;
  withoutActions([&] {
    windowAspect_ = 0;
    picture_->contents = pill ? pillImage_ : cardImage_;
    picture_->contentsGravity = pill ? "resizeAspect" : "resizeAspectFill";
    layoutPicture();
    rim_->cornerRadius = pill ? 10 : 4;
    rim_->borderColor = {1, 1, 1, pill ? 0.15 : 0.3};
  });
  // Screen coordinates count from the bottom while the grab is measured from the top. For the
  // point (300, 300), grab (50, 15) and a 100 × 30 pill, the frame is (250, 285). std::round sends
  // half points away from zero.
  NSRect target = NSRect::make(std::round(point.x - grab.x), std::round(point.y + grab.y - size.height), size.width,
                               size.height);
  // Only a change of size is animated; a move at the same size is applied at once.
  if (animated && !(panel_->frame().size == size)) {
    animate(target, 1, 0.06);
    layoutPicture();
    return;
  }
  // While an animation runs, the new frame replaces its end point, so the running animation ends
  // there instead of the panel jumping.
  if (animation_)
    desired_ = target;
  else
    panel_->setFrame(target, false);
  layoutPicture();
}

void DragPreview::layoutPicture() {
  if (!panel_ || !panel_->contentView()) return;
  withoutActions([&] {
    NSRect b = panel_->contentView()->bounds();
    NSRect local = NSRect::make(0, 0, b.width(), b.height());
    rim_->frame = b;
    rim_->bounds = local;
    NSRect pictureFrame = local;
    // A landing pins a picture of window proportions to the top. For aspect 0.75 and a panel 209
    // wide, it is 156.75 high.
    if (windowAspect_ > 0) {
      double h = b.width() * windowAspect_;
      // The rim's geometry is bottom-up: the top edge is at its height.
      pictureFrame = NSRect::make(0, b.height() - h, b.width(), h);
    }
    picture_->frame = pictureFrame;
    picture_->bounds = NSRect::make(0, 0, pictureFrame.width(), pictureFrame.height());
  });
}

void DragPreview::stopAnimation() {
  if (animation_) animation_->invalidate();
  animation_.reset();
}

void DragPreview::animate(NSRect target, double toAlpha, double duration, std::function<void()> completion) {
  stopAnimation();
  if (!panel_) return;
  desired_ = target;
  NSRect startFrame = panel_->frame();
  double startAlpha = panel_->alphaValue();
  double start = appkit::CACurrentMediaTime();
  std::weak_ptr<DragPreview> weak = weak_from_this();
  std::weak_ptr<appkit::NSWindow> weakPanel = panel_;
  auto timer = std::make_shared<foundation::Timer>();
  std::weak_ptr<foundation::Timer> weakTimer = timer;
  *timer = foundation::RunLoop::main().addTimer(
      seconds(1.0 / 120),
      [weak, weakPanel, weakTimer, target, toAlpha, duration, startFrame, startAlpha, start, completion] {
        auto mine = weakTimer.lock();
        auto preview = weak.lock();
        auto panel = weakPanel.lock();
        // A preview that has been freed doesn't stop the animation; it keeps going toward the
        // captured target. A freed panel or timer ends it.
        if (!mine || !panel) {
          if (mine) mine->invalidate();
          return;
        }
        double p = std::min((appkit::CACurrentMediaTime() - start) / std::max(duration, 0.001), 1.0);
        // Ease-out cubic: halfway through time, the panel is 87.5% of the way.
        double eased = 1 - std::pow(1 - p, 3);
        // desired_ is read on every tick so that place can retarget a running animation.
        NSRect to = preview ? preview->desired_ : target;
        panel->setFrame(lerp(startFrame, to, eased), true);
        if (preview) preview->layoutPicture();
        panel->setAlphaValue(startAlpha + (toAlpha - startAlpha) * eased);
        if (p >= 1) {
          mine->invalidate();
          // The preview's reference is cleared only if it still holds this timer, and it is
          // cleared before the completion runs, which may start another animation.
          if (preview && preview->animation_ == mine) preview->animation_.reset();
          if (completion) completion();
        }
      },
      true, seconds(1.0 / 120), true);
  animation_ = timer;
}

void DragPreview::hide() {
  stopAnimation();
  if (shape_ == "hidden") return;
  shape_ = "hidden";
  if (panel_) panel_->orderOut(nullptr);
}

void DragPreview::release() {
  // Raising the generation makes pending morphs, landing retries and fade completions do nothing.
  // The panel itself stays as it is.
  ++generation_;
  shape_ = "hidden";
  wanted_ = "hidden";
  windowAspect_ = 0;
  if (sourceClosing_) foundation::NotificationCenter::defaultCenter().removeObserver(*sourceClosing_);
  sourceClosing_.reset();
  source_.reset();
  windowImage_ = nullptr;
  pageImage_.reset();
  cardImage_ = nullptr;
  pillImage_ = nullptr;
}

void DragPreview::cancel() {
  stopAnimation();
  if (panel_) panel_->orderOut(nullptr);
  release();
}

std::optional<DragPreview::WindowPicture> DragPreview::composeWindow() {
  auto window = source_.lock();
  if (!window || !windowImage_) return std::nullopt;
  NSRect frame = window->frame();
  if (frame.width() <= 0 || frame.height() <= 0) return std::nullopt;
  appkit::CGBitmapContext context(windowImage_->width(), windowImage_->height());
  if (!context.valid()) return std::nullopt;
  context.drawImage(*windowImage_, NSRect::make(0, 0, context.width(), context.height()));
  if (pageImage_ && pageImage_->image) {
    // Pixels per window point of the half-scale snapshot, for example 200 / 400 = 0.5. The aspect
    // is H / W, for example 0.75.
    double a = context.width() / frame.width();
    NSRect f = pageImage_->frame;
    context.drawImage(*pageImage_->image, NSRect::make(a * f.minX(), a * f.minY(), a * f.width(), a * f.height()));
  }
  return WindowPicture{context.makeImage(), frame.height() / frame.width()};
}

void DragPreview::end(const std::optional<std::string>& windowId, const std::optional<modules::Rect>& fallback) {
  bool wasHidden = shape_ == "hidden";
  std::optional<WindowPicture> picture;
  // The window picture must be composed before release drops the images.
  if (windowId) picture = composeWindow();
  release();
  // The generation is read after release, so the callbacks of this ending match it.
  uint64_t generation = generation_;
  if (!panel_) return;
  if (wasHidden) {
    stopAnimation();
    panel_->orderOut(nullptr);
    return;
  }
  // The panel lands only with a window id and a fallback of positive width; every other end fades
  // in place.
  if (windowId && fallback && fallback->width > 0) {
    if (picture && picture->image) {
      withoutActions([&] {
        windowAspect_ = picture->aspect;
        picture_->contents = picture->image;
        picture_->contentsGravity = picture->aspect == 0 ? "resizeAspectFill" : "resize";
        layoutPicture();
      });
    }
    land(generation, *windowId, rectOf(*fallback), 0);
    return;
  }
  fadeOut(generation);
}

void DragPreview::land(uint64_t generation, std::string windowId, NSRect fallback, int tries) {
  // Returns at once when a newer drag or cancel has raised the generation, or when no panel was
  // ever made.
  if (generation != generation_ || !panel_) return;
  std::weak_ptr<DragPreview> weak = weak_from_this();
  if (appkit::WindowRef window = WindowManager::shared().window(windowId)) {
    // A background instance orders the panel just above the arriving window, as update does with
    // the source window.
    if (backgroundInstance()) panel_->orderWindow(appkit::NSWindowOrderingMode::above, window->windowNumber());
    // The panel grows into the window's frame over 0.2 s. The fade waits until the window manager
    // reports the window revealed.
    animate(window->frame(), 1, 0.2, [weak, generation, windowId] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      WindowManager::shared().whenRevealed(windowId, [weak, generation] {
        if (auto self = weak.lock()) self->fadeOut(generation);
      });
    });
    return;
  }
  ++tries;
  // A call with tries 0 to 20 retries 16 ms later, so after the first try and 20 retries (about
  // 320 ms) the panel grows into the fallback instead.
  if (tries < 21) {
    dispatch::Queue::main().after(seconds(0.016), [weak, generation, windowId, fallback, tries] {
      if (auto self = weak.lock()) self->land(generation, windowId, fallback, tries);
    });
    return;
  }
  animate(fallback, 1, 0.2, [weak, generation] {
    if (auto self = weak.lock()) self->fadeOut(generation);
  });
}

void DragPreview::fadeOut(uint64_t generation) {
  if (generation != generation_ || !panel_) return;
  std::weak_ptr<DragPreview> weak = weak_from_this();
  // Fades to zero alpha in place over 0.1 s and orders out only if no newer drag has begun. The
  // alpha is restored to 1 by the next update that shows the panel.
  animate(panel_->frame(), 0, 0.1, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || !self->panel_) return;
    self->panel_->orderOut(nullptr);
  });
}
