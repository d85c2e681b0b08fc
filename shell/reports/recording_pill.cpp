/*
 * Shows a floating capsule over a window with a red dot, the word Recording, the elapsed time as
 * m:ss and a Stop button, all drawn as one bitmap set as the content layer's image. The panel is
 * centred near the parent window's top and placed again when the parent moves or resizes, through
 * observers that the destructor removes. The Stop button reaches onStop through a runtime target
 * object. A weak pointer to alive_ makes late presses and notifications do nothing once the pill
 * is gone. update() changes the shown second, which re-runs place(), and place() lays out the
 * button and redraws.
 */
#include "shell/reports/recording_pill.h"

#include <cmath>
#include <fstream>

#include "platform/appkit/image.h"
#include "platform/appkit/layer_render.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/class.h"
#include "shell/views/view_support.h"

namespace {

using appkit::NSRect;
using appkit::NSSize;

constexpr double kFont = 13;
constexpr double kMargin = 8;  // transparent room for the shadow
constexpr double kHeight = 32;

constexpr runtime::Selector<void(const runtime::Id&)> kStopSelector{"stopRecording:"};

// The Stop button's target: runs the pill's action.
class StopTarget : public runtime::Object {
 public:
  static runtime::Class& runtimeClass() {
    // The runtime class is defined once, on first use, and gives the Stop selector a method that
    // runs the target's action if one is set.
    static runtime::Class& cls = []() -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("RecordingPill.StopTarget", &runtime::Object::rootClass());
      c.method(kStopSelector, [](runtime::Object& self, const runtime::Id&) {
        auto& target = static_cast<StopTarget&>(self);
        if (target.action) target.action();
      });
      return c;
    }();
    return cls;
  }
  StopTarget() : runtime::Object(runtimeClass()) {}
  std::function<void()> action;
};

// Widths measured for one time text; every size and position in the pill derives from them.
struct Layout {
  double width = 0;
  double recording = 0, time = 0, stopText = 0;
  double button = 0;  // the Stop button's width: its square, the word and their room
};

Layout layoutFor(const std::string& time) {
  Layout l;
  l.recording = appkit::sizeOfText("Recording", kFont).width;
  l.time = appkit::sizeOfText(time, kFont).width;
  l.stopText = appkit::sizeOfText("Stop", kFont).width;
  // The button is 10 of padding, the 8-point square, a 5-point gap, the word and 10 more padding.
  l.button = 10 + 8 + 5 + l.stopText + 10;
  // Left to right: 14 to the dot, the 8-point dot, 10, Recording, 6, the time, 10, the button, 4.
  // With text widths of 62, 28 and 28, the button is 61, the row 203 and the pill 219 wide.
  double row = 14 + 8 + 10 + l.recording + 6 + l.time + 10 + l.button + 4;
  l.width = std::ceil(row + 2 * kMargin);
  return l;
}

// The Stop button's place in a pill of `size`, at the capsule's right end.
NSRect stopFrame(NSSize size, const Layout& l) {
  // The button is inset 4 from the capsule's right end and 4 from its bottom, and 24 high, so it
  // sits centred in the 32-high capsule. A width of 219 and a button of 61 give x 146.
  return {{size.width - kMargin - 4 - l.button, kMargin + 4}, {l.button, 24}};
}

// Halves round away from zero, so 390.5 becomes 391.
long roundHalfAway(double v) { return static_cast<long>(std::lround(v)); }

}  // namespace

std::string RecordingPill::timeText(int seconds) {
  // For example, 125 gives "2:05"; minutes are never carried into hours.
  int s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

RecordingPill::RecordingPill(const appkit::WindowRef& over, std::function<void()> onStop)
    : parent_(over), onStop_(std::move(onStop)) {
  panel_ = appkit::NSWindow::make({}, appkit::NSWindowStyleMask::nonactivatingPanel,
                                  views::unfocusedPanelClass("RecordingPill.Panel"));
  panel_->setOpaque(false);
  panel_->hasShadow = true;
  panel_->isReleasedWhenClosed = false;
  // Move to the active space, and sit beside a full-screen window.
  panel_->setCollectionBehavior((1ull << 1) | (1ull << 8));
  auto content = appkit::NSView::make();
  content->setWantsLayer(true);
  if (over && over->contentView()) content->appearance = over->contentView()->effectiveAppearance();
  panel_->setContentView(content);
  auto target = std::make_shared<StopTarget>();
  // Captured weakly, so once the pill is destroyed the pointer has expired and a Stop press does
  // nothing.
  std::weak_ptr<bool> alive = alive_;
  target->action = [this, alive] {
    if (alive.lock() && onStop_) onStop_();
  };
  stopTarget_ = target;
  stop_ = appkit::NSButton::make({}, "Stop");
  stop_->action = std::string(kStopSelector.name);
  stop_->setTarget(stopTarget_);
  stop_->identifier = "Stop recording";
  content->addSubview(stop_);
  // Drawn once before any placement, so the panel has an image from the start.
  redraw();
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The observers listen only to the parent window's moves and resizes.
  const void* object = over ? static_cast<const runtime::Object*>(over.get()) : nullptr;
  auto replace = [this, alive](const auto&) {
    if (alive.lock()) place();
  };
  moveObserver_ = center.addObserver(appkit::NSWindowDidMoveNotification, object, replace);
  resizeObserver_ = center.addObserver(appkit::NSWindowDidResizeNotification, object, replace);
}

RecordingPill::~RecordingPill() {
  *alive_ = false;
  auto& center = foundation::NotificationCenter::defaultCenter();
  center.removeObserver(moveObserver_);
  center.removeObserver(resizeObserver_);
}

// The size depends only on seconds_, because the measured time text sets the width. The height is
// the capsule plus shadow room on both sides, 48.
NSSize RecordingPill::fittingSize() const { return {layoutFor(timeText(seconds_)).width, kHeight + 2 * kMargin}; }

void RecordingPill::place() {
  auto parent = parent_.lock();
  if (!parent) return;
  NSSize size = fittingSize();
  NSRect frame = parent->frame();
  // The pill is centred on the parent: a parent at x 100 that is 800 wide, with a 219-wide pill,
  // gives x 391. y grows upward, so the top ends up 10 points below the parent's top.
  double x = roundHalfAway(frame.origin.x + frame.size.width / 2 - size.width * 0.5);
  double y = roundHalfAway(frame.origin.y + frame.size.height - 10 - size.height);
  panel_->setFrame({{x, y}, size}, true);
  auto content = panel_->contentView();
  content->setFrame({{0, 0}, size});
  // The button is moved too, since the width changes when the time gains a digit, as from 9:59 to
  // 10:00.
  stop_->setFrame(stopFrame(size, layoutFor(timeText(seconds_))));
  redraw();
}

void RecordingPill::redraw() {
  NSSize size = fittingSize();
  Layout l = layoutFor(timeText(seconds_));
  NSRect stop = stopFrame(size, l);
  const double scale = 2;
  // Drawn at twice the point size, so 219 by 48 points make a 438 by 96 pixel bitmap. An invalid
  // bitmap leaves the previous image in place.
  appkit::CGBitmapContext bitmap(static_cast<uint32_t>(size.width * scale), static_cast<uint32_t>(size.height * scale));
  if (!bitmap.valid()) return;
  {
    // The draw context is confined to this block, so it has ended before text is drawn into the
    // bitmap.
    appkit::CGDrawContext c(bitmap.data(), bitmap.width(), bitmap.height(), size_t(bitmap.width()) * 4);
    c.scale(scale, scale);
    auto fillRounded = [&c](NSRect rect, double radius, appkit::CGColor colour) {
      c.save();
      c.clipToRoundedRect(rect, radius);
      c.fillRect(rect, colour);
      c.restore();
    };
    NSRect capsule{{kMargin, kMargin}, {size.width - 2 * kMargin, kHeight}};
    fillRounded(capsule, kHeight / 2, {1, 1, 1, 0.12});
    // A half-point inset over the faint white fill leaves a thin light rim around the dark body.
    NSRect inner{{capsule.origin.x + 0.5, capsule.origin.y + 0.5}, {capsule.size.width - 1, capsule.size.height - 1}};
    fillRounded(inner, (kHeight - 1) / 2, {0, 0, 0, 0.82});
    fillRounded({{kMargin + 14, kMargin + (kHeight - 8) / 2}, {8, 8}}, 4, {1, 0.23, 0.19, 1});  // the dot
    fillRounded(stop, 12, {1, 1, 1, 0.16});
    fillRounded({{stop.origin.x + 10, stop.origin.y + 8}, {8, 8}}, 1.5, {1, 1, 1, 1});  // the button's square
  }
  // All three words use the vertical position measured from Recording.
  double textTop = kMargin + (kHeight - appkit::sizeOfText("Recording", kFont).height) / 2;
  double x = kMargin + 14 + 8 + 10;
  bitmap.drawText("Recording", kFont, {x, textTop}, scale);
  bitmap.drawText(timeText(seconds_), kFont, {x + l.recording + 6, textTop}, scale);
  bitmap.drawText("Stop", kFont, {stop.origin.x + 10 + 8 + 5, textTop}, scale);
  panel_->contentView()->layer()->contents = bitmap.makeImage();
}

void RecordingPill::show() {
  place();
  // Added as a child window, it is ordered above the parent.
  if (auto parent = parent_.lock()) parent->addChildWindow(panel_, appkit::NSWindowOrderingMode::above);
  panel_->orderFront(nullptr);
}

void RecordingPill::update(double seconds) {
  int whole = static_cast<int>(std::floor(seconds));
  // The layout is redone only for a new whole second: 3.2 and 3.9 both show 3.
  if (whole == seconds_) return;
  seconds_ = whole;
  place();
}

std::optional<std::map<std::string, double>> RecordingPill::snapshot(const std::string& path) const {
  auto content = panel_->contentView();
  // The image is whatever redraw() last set. Nothing is written if there is no image or it yields
  // no PNG data.
  auto image = content ? std::dynamic_pointer_cast<appkit::CGImage>(content->layer()->contents) : nullptr;
  if (!image) return std::nullopt;
  auto png = image->pngData();
  if (!png) return std::nullopt;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!(out << *png)) return std::nullopt;
  auto parent = parent_.lock();
  NSRect pf = parent ? parent->frame() : NSRect{};
  NSRect f = panel_->frame();
  NSSize fit = fittingSize();
  // x is the offset from the parent's left edge, and top is the gap below the parent's top edge.
  // With no parent, both are measured against a zero frame.
  return std::map<std::string, double>{{"width", f.size.width},
                                       {"height", f.size.height},
                                       {"fittingWidth", fit.width},
                                       {"fittingHeight", fit.height},
                                       {"x", f.origin.x - pf.origin.x},
                                       {"top", (pf.origin.y + pf.size.height) - (f.origin.y + f.size.height)}};
}
