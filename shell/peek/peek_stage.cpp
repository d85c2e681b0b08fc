/*
 * Hosts one peek's motion model in a layer-backed view and draws it. The stage builds four
 * containers (scrim, card, and the chrome and page inside the card) and places the first three
 * React children into scrim, chrome and page. Props and the begin, close, promote and magnify
 * calls change the PeekMotion. Each change, and each display-link tick while the phase animates,
 * renders motion.frame(t) into opacities, sublayer transforms, a page mask and an optional mesh.
 * The frame drawn is written back as the motion's committed frame. State changes go out as
 * onPeekState, deduplicated; the outcome goes out once as onPeekDone.
 */
#include "shell/peek/peek_stage.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "shell/declaration.h"
#include "shell/declarations.h"
#include "shell/peek/peek_input_route.h"
#include "shell/views/magnify_area.h"
#include "shell/views/view_support.h"

namespace peek {
namespace {

using velto::Value;
using Phase = PeekMotion::Phase;

// Every motion call gets its time from this one media clock, which the springs and fades in
// PeekMotion rely on.
double now() { return appkit::CACurrentMediaTime(); }

// The stage's test settings, read once per process from the launch configuration.
struct TestSettings {
  // 0 leaves the mesh as it is, 1 asks the host for an unavailable mesh, 2 for one that throws;
  // the value goes to the host's setMeshTestMode.
  int meshMode = 0;
  // When set, tick never starts the entrance on a painted frame, so waiting ends only through the
  // motion's timeout.
  bool readyNever = false;
  bool reduceMotion = false;
  // Slowdown factor for the motion; it stays 1 unless a valid value of at least 1 is configured.
  double slow = 1;
};
std::optional<TestSettings>& settingsSlot() {
  // Allocated once and never freed, so the cache outlives any static destructor;
  // rereadTestSettings empties it.
  static auto* s = new std::optional<TestSettings>();
  return *s;
}
const TestSettings& settings() {
  auto& slot = settingsSlot();
  if (!slot) {
    TestSettings s;
    PeekHost& host = PeekHost::current();
    // testValue and testFlag are optional host hooks, checked before each call; with no hook a
    // value reads as absent.
    auto value = [&host](const char* name) { return host.testValue ? host.testValue(name) : std::nullopt; };
    auto mesh = value("peekMesh");
    s.meshMode = mesh == "unavailable" ? 1 : mesh == "throws" ? 2 : 0;
    s.readyNever = value("peekReady") == "never";
    s.reduceMotion = host.testFlag && host.testFlag("peekReduceMotion");
    if (auto slow = value("peekSlow")) {
      try {
        size_t used = 0;
        // used counts the characters parsed, so "2x" parses to 2 with used 1 and is ignored; "0.5"
        // fails the v >= 1 rule. Any exception stod throws leaves slow at 1.
        double v = std::stod(*slow, &used);
        if (used == slow->size() && std::isfinite(v) && v >= 1) s.slow = v;
      } catch (const std::exception&) {
      }
    }
    slot = s;
  }
  return *slot;
}

// An empty result means a mesh can be used; otherwise it holds the reason. With no host hook, the
// reason is "class".
std::optional<std::string> meshUnavailable() {
  PeekHost& host = PeekHost::current();
  return host.meshUnavailableReason ? host.meshUnavailableReason() : std::optional<std::string>("class");
}

// idle, open and finished are the only phases left out, so ticking stops in them.
bool animatingPhase(Phase phase) {
  return phase == Phase::waiting || phase == Phase::entering || phase == Phase::gesture || phase == Phase::settling ||
         phase == Phase::closing || phase == Phase::promoting;
}

}  // namespace

namespace testing {
// Only settings() calls made after this read the configuration again; stages already constructed
// keep what they read.
void rereadTestSettings() { settingsSlot().reset(); }
}  // namespace testing

runtime::Class& PeekStage::runtimeClass() {
  // The class is defined once, on first use, through the static initialiser.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("PeekStage", &modules::ReactView::runtimeClass());
    // A flipped view gives the stage the top-down coordinates that PeekMotion and PeekGeometry
    // use.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      views::callInherited(c, appkit::sel::setFrameSize, o, size);
      dynamic_cast<PeekStage&>(o).sizeChanged();
    });
    // The superclass may lack didAddSubview, so the inherited call is made only when it exists.
    c.method(appkit::sel::didAddSubview, [&c](runtime::Object& o, const appkit::ViewRef& added) {
      if (c.superclass()->instanceMethod(appkit::sel::didAddSubview.name))
        views::callInherited(c, appkit::sel::didAddSubview, o, added);
      auto& stage = dynamic_cast<PeekStage&>(o);
      // scrim and card are added by didMake itself and need no placement. Any other subview is a
      // React child and sends the children through placeChildren again.
      if (added != stage.scrim && added != stage.card) stage.placeChildren();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      views::callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      dynamic_cast<PeekStage&>(o).movedToWindow();
    });
    c.method(appkit::sel::hitTest, [](runtime::Object& o, appkit::NSPoint point) {
      return dynamic_cast<PeekStage&>(o).stageHitTest(point);
    });
    return c;
  }();
  return cls;
}

PeekStage::PeekStage(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {
  // Test settings go into the motion before anything renders, so the first frame already honours
  // reduced motion and slowdown.
  const TestSettings& s = settings();
  motion.reduce = s.reduceMotion;
  motion.slow = s.slow;
  if (auto set = PeekHost::current().setMeshTestMode) set(s.meshMode);
  scrim = PeekContainer::make();
  card = PeekContainer::make();
  chrome = PeekContainer::make();
  page = PeekContainer::make();
  // These two containers take hits only while shown.
  scrim->hitsOnlyWhenShown = chrome->hitsOnlyWhenShown = true;
  pageMask = std::make_shared<appkit::CAShapeLayer>();
  // A mask uses only the alpha of what it draws, so an opaque fill lets the page show exactly
  // inside the mask path.
  pageMask->fillColor = appkit::CGColor{0, 0, 0, 1};
  page->layer()->mask = pageMask;
  PeekInputRoute::install();
  views::MagnifyArea::installMagnifyMonitor();
}

PeekStage::~PeekStage() {
  // The display link, backup timer and donor observer are registered with the run loop and must be
  // removed with the stage.
  stopTicking();
  endDonorWatch();
}

// Adding scrim before card keeps the scrim beneath the card, and chrome before page keeps the page
// above the chrome.
void PeekStage::didMake() {
  setWantsLayer(true);
  addSubview(scrim);
  addSubview(card);
  card->addSubview(chrome);
  card->addSubview(page);
  sizeChanged();
}

appkit::ViewRef PeekStage::view() const {
  // Relies on shared_from_this, so the stage must be owned by a shared_ptr when this is called.
  return std::const_pointer_cast<appkit::NSView>(std::static_pointer_cast<const appkit::NSView>(shared_from_this()));
}

// The cast assumes views::PeekPhase lists its phases in the same order as PeekMotion::Phase.
views::PeekPhase PeekStage::phase() const { return static_cast<views::PeekPhase>(static_cast<int>(motion.phase)); }

std::vector<std::shared_ptr<PeekStage>> PeekStage::stages() {
  std::vector<std::shared_ptr<PeekStage>> out;
  for (const auto& target : views::PeekStage::stages())
    if (auto stage = std::dynamic_pointer_cast<PeekStage>(target); stage && stage->window()) out.push_back(stage);
  return out;
}

void PeekStage::placeChildren() {
  // Children go by position: 0 into the scrim, 1 into the chrome, 2 into the page. A missing one
  // is held as nullptr, and any child past the third still directly under the stage is removed.
  std::vector<appkit::ViewRef> kids = reactSubviews();
  auto kid = [&kids](size_t i) { return i < kids.size() ? kids[i] : nullptr; };
  scrim->hold(kid(0));
  chrome->hold(kid(1));
  page->hold(kid(2));
  for (size_t i = 3; i < kids.size(); ++i)
    if (kids[i]->superview().get() == this) kids[i]->removeFromSuperview();
  render(now());
}

void PeekStage::sizeChanged() {
  // setFrameSize can arrive before the constructor has made the containers; then there is nothing
  // to lay out.
  if (!scrim) return;
  appkit::NSRect b = bounds();
  scrim->setFrame(b);
  card->setFrame(b);
  appkit::NSRect inner = card->bounds();
  chrome->setFrame(inner);
  page->setFrame(inner);
  render(now());
}

// Entering a window registers the stage. Leaving one ends the peek on the spot: phase finished, no
// outcome, and reported set so deliver sends no onPeekDone. Ticking, the donor watch and any mesh
// are stopped.
void PeekStage::movedToWindow() {
  auto self = std::dynamic_pointer_cast<PeekStage>(view());
  if (window()) {
    views::PeekStage::add(self);
    return;
  }
  views::PeekStage::remove(this);
  endDonorWatch();
  motion.phase = Phase::finished;
  motion.outcome.reset();
  motion.reported = true;
  stopTicking();
  clearShownMesh();
}

// Walks the page container's subviews breadth first, so the shallowest view the host recognises as
// a page view is returned. Without the host hook the result is null.
std::shared_ptr<PeekPageView> PeekStage::pageWebView() const {
  PeekHost& host = PeekHost::current();
  if (!host.pageView) return nullptr;
  std::deque<appkit::ViewRef> queue;
  for (const auto& v : page->subviews()) queue.push_back(v);
  while (!queue.empty()) {
    appkit::ViewRef v = queue.front();
    queue.pop_front();
    if (auto found = host.pageView(v)) return found;
    for (const auto& sub : v->subviews()) queue.push_back(sub);
  }
  return nullptr;
}

// ---- Props and view functions.

void PeekStage::setGeometry(const Value& map) {
  // A map that doesn't parse is ignored and the previous geometry stays.
  auto g = PeekGeometry::from(map);
  if (!g) return;
  double t = now();
  motion.setGeometry(*g, t);
  render(t);
  // A new geometry can finish a closing peek at once, so the outcome is delivered here too.
  deliver();
  if (animatingPhase(motion.phase)) startTicking();
}

void PeekStage::setReduceMotion(bool on) {
  reduceMotion_ = on;
  // Reduced motion holds when either the prop or the test setting asks for it.
  motion.reduce = on || settings().reduceMotion;
}

void PeekStage::setMeshAllowed(bool on) {
  meshAllowed_ = on;
  // Warping needs the prop, no earlier mesh failure and an available mesh; a single failure keeps
  // it off for the stage's life.
  motion.canWarp = on && !meshFailure && !meshUnavailable();
}

bool PeekStage::begin(int64_t generation, bool animated) {
  // Recomputed at each begin, because mesh availability can change between peeks.
  motion.canWarp = meshAllowed_ && !meshFailure && !meshUnavailable();
  double t = now();
  if (!motion.begin(generation, t, animated)) return false;
  pressInPage = false;
  // Clearing the last key guarantees that the first frame of the new peek is announced.
  announced.clear();
  render(t);
  startTicking();
  return true;
}

bool PeekStage::close(int64_t generation) {
  bool accepted = false;
  // plainClose calls its answer before returning on every path, so accepted is set by the time it
  // is read.
  plainClose(generation, [&accepted](bool a) { accepted = a; });
  return accepted;
}

void PeekStage::plainClose(int64_t generation, std::function<void(bool)> answer) {
  double t = now();
  // A stale generation or a refusal from the motion answers false without rendering.
  if (generation != motion.generation || !motion.close(t)) return answer(false);
  render(t);
  deliver();
  startTicking();
  answer(true);
}

void PeekStage::close(int64_t generation, modules::Promise answer) {
  Phase p = motion.phase;
  // Refuses stale generations, peeks not running or already ending, and any close while a leave
  // question is pending.
  if (generation != motion.generation || p == Phase::idle || p == Phase::closing || p == Phase::promoting ||
      p == Phase::finished || askingToLeave) {
    answer.resolve(false);
    return;
  }
  auto pageView = pageWebView();
  // A page that asks before leaving defers the close until the user answers. The answer arrives
  // later, so the stage is held weakly, and the close happens only if it still exists.
  if (pageView && pageView->asksBeforeLeaving()) {
    askingToLeave = true;
    std::weak_ptr<PeekStage> weak = std::dynamic_pointer_cast<PeekStage>(view());
    pageView->askBeforeLeaving([weak, generation, answer](bool leave) {
      auto stage = weak.lock();
      if (!stage) {
        answer.resolve(false);
        return;
      }
      stage->askingToLeave = false;
      stage->onPeekAsked(Value::object({{"generation", generation}, {"leave", leave}}));
      // A new peek may have begun while the question was open, so the generation is checked again
      // before closing.
      if (leave && stage->motion.generation == generation)
        stage->plainClose(generation, [answer](bool accepted) { answer.resolve(accepted); });
      else
        answer.resolve(false);
    });
    return;
  }
  plainClose(generation, [answer](bool accepted) { answer.resolve(accepted); });
}

bool PeekStage::promote(int64_t generation) {
  double t = now();
  if (generation != motion.generation || !motion.promote(t)) return false;
  render(t);
  deliver();
  startTicking();
  return true;
}

// began and changed feed the gesture; ended and cancelled decide where the pinch goes. Each call
// ends in afterCall, which renders, delivers and restarts ticking.
void PeekStage::magnify(const std::string& phaseName, double total) {
  double t = now();
  int64_t generation = motion.generation;
  if (phaseName == "began" || phaseName == "changed") {
    // A began the motion refuses drops the call. A changed is always forwarded to the motion.
    if (phaseName == "began" && !motion.gestureBegan(t)) return;
    motion.gestureChanged(total, t);
    return afterCall(t);
  }
  std::shared_ptr<PeekPageView> guard = pageWebView();
  // guard stays set only for a page that asks before leaving while no question is pending.
  if (guard && (!guard->asksBeforeLeaving() || askingToLeave)) guard.reset();
  std::string outcome = "stay";
  auto settle = [this] {
    motion.phase = Phase::settling;
    motion.m.target = 0;
    motion.m.response = 0.2;
  };
  // Only a pinch in the gesture phase is decided. L adds the motion's gesture base to the pinch
  // total. At L of 0.3 or more the peek is promoted. At -0.25 or less it closes, unless the page
  // must be asked first. Anything else springs m back to 0 over 0.2 seconds.
  if (motion.phase == Phase::gesture) {
    if (phaseName == "cancelled") {
      settle();
    } else {
      double L = total + motion.gestureBase;
      if (L >= 0.3) {
        motion.promote(t);
        outcome = "open";
      } else if (L <= -0.25 && !guard && !askingToLeave) {
        motion.close(t);
        outcome = "close";
      } else {
        settle();
        // With a page to ask, the peek settles but "close" is kept so the question below can
        // follow. For example, a total of -0.4 at base 0 settles and then asks.
        outcome = L <= -0.25 ? "close" : "stay";
      }
    }
  }
  if (guard && outcome == "close") {
    if (askingToLeave) {
      onPeekPinch(Value::object({{"generation", generation}, {"outcome", "stay"}}));
    } else {
      askingToLeave = true;
      std::weak_ptr<PeekStage> weak = std::dynamic_pointer_cast<PeekStage>(view());
      // After the answer, a leave for the same generation reports close and closes; any other
      // answer reports stay.
      guard->askBeforeLeaving([weak, generation](bool leave) {
        auto stage = weak.lock();
        if (!stage) return;
        stage->askingToLeave = false;
        stage->onPeekAsked(Value::object({{"generation", generation}, {"leave", leave}}));
        if (leave && stage->motion.generation == generation) {
          stage->onPeekPinch(Value::object({{"generation", generation}, {"outcome", "close"}}));
          stage->close(generation);
        } else {
          stage->onPeekPinch(Value::object({{"generation", generation}, {"outcome", "stay"}}));
        }
      });
    }
  } else {
    // "close" is reported only when the motion really entered closing; otherwise the pinch counts
    // as a stay.
    if (outcome == "close" && motion.phase != Phase::closing) outcome = "stay";
    onPeekPinch(Value::object({{"generation", generation}, {"outcome", outcome}}));
  }
  afterCall(t);
}

void PeekStage::afterCall(double t) {
  render(t);
  deliver();
  if (animatingPhase(motion.phase)) startTicking();
}

appkit::NSRect PeekStage::shownCard() const {
  // While a mesh is drawn, the card shown is the bounding box of the mesh's target points.
  if (!lastFrame.to.empty()) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& p : lastFrame.to) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    return appkit::NSRect::make(x0, y0, x1 - x0, y1 - y0);
  }
  if (motion.geometry.fullscreen) return bounds();
  return lastFrame.card.apply(motion.geometry.card);
}

// ---- Ticking.

void PeekStage::startTicking() {
  // With a link already running, one tick is run at once instead of making a second link. With no
  // screen at all, a single tick is all that happens.
  if (link_) return tick(false);
  auto w = window();
  appkit::ScreenRef screen = w ? w->screen() : nullptr;
  if (!screen) screen = appkit::NSScreen::mainScreen();
  if (!screen) return tick(false);
  std::weak_ptr<PeekStage> weak = std::dynamic_pointer_cast<PeekStage>(view());
  link_ = appkit::CADisplayLink::make(screen, [weak](appkit::CADisplayLink& link) {
    auto stage = weak.lock();
    if (!stage) return link.invalidate();
    stage->tick(true);
  });
  // The link asks for at least 60 frames a second and up to the screen's maximum.
  float rate = static_cast<float>(std::max(screen->maximumFramesPerSecond(), 60));
  link_->setPreferredFrameRateRange({60, rate, rate});
  link_->addToMainRunLoop(true);
  // Set now so the backup timer doesn't tick before the link has had a chance to fire.
  lastLinkTick_ = now();
  using namespace std::chrono;
  auto period = duration_cast<foundation::RunLoop::Duration>(duration<double>(1.0 / 60));
  backup_ = foundation::RunLoop::main().addTimer(
      period,
      [weak] {
        auto stage = weak.lock();
        // The 60 Hz backup ticks only when the link has been silent for more than 0.05 seconds, so
        // it covers stretches where the link stops firing.
        if (stage && now() - stage->lastLinkTick_ > 0.05) stage->tick(false);
      },
      true, period, true);
}

void PeekStage::stopTicking() {
  if (link_) link_->invalidate();
  link_.reset();
  if (backup_) backup_->invalidate();
  backup_.reset();
}

void PeekStage::tick(bool fromLink) {
  double t = now();
  if (fromLink) lastLinkTick_ = t;
  // While waiting, the entrance starts on the first tick at which the page view shows a painted
  // frame; the readyNever test setting skips this.
  if (motion.phase == Phase::waiting && !settings().readyNever && motion.geometry.valid()) {
    auto pageView = pageWebView();
    if (pageView && pageView->showsPaintedFrame()) motion.startEntrance(t);
  }
  motion.advance(t);
  render(t);
  deliver();
  // Ticking stops as soon as the phase no longer animates; the frame rendered just above is the
  // last one.
  if (!animatingPhase(motion.phase)) stopTicking();
}

// ---- Rendering.

void PeekStage::setContainerTransform(PeekContainer& container, const PeekAffine& a) const {
  auto layer = container.layer();
  if (!layer) return;
  appkit::NSRect b = layer->bounds;
  // Core Animation applies the sublayer transform about the anchor point (px, py). The added
  // translation cancels that, so x maps to s·x + tx: s(x − px) + px + tx − px + s·px = s·x + tx.
  double px = b.minX() + layer->anchorPoint.x * b.size.width;
  double py = b.minY() + layer->anchorPoint.y * b.size.height;
  // In a bottom-up layer y_bu = H − y_td, so the top-down map y_td' = s·y_td + ty becomes y_bu' =
  // s·y_bu + (1 − s)·H − ty.
  double y = container.topDown() ? a.ty : (1 - a.s) * bounds().size.height - a.ty;
  appkit::CATransform3D t = appkit::CATransform3D::scale(a.s, a.s, 1);
  t.m[3][0] = a.tx - px + a.s * px;
  t.m[3][1] = y - py + a.s * py;
  layer->sublayerTransform = t;
}

void PeekStage::setMaskPath(double pageScale) {
  appkit::NSRect r = motion.geometry.page;
  bool topDown = page->topDown();
  double H = bounds().size.height;
  if (!topDown) r.origin.y = H - r.maxY();
  // The scale is floored at 1e-6 to avoid a division by zero. Radii are divided by it, and
  // non-positive radii become square corners. Each radius is capped at half the page's shorter
  // side; for example a top radius of 4 at scale 0.6 becomes about 6.67, under the cap of 400 for
  // a 1000 × 800 page.
  double s = std::max(pageScale, 0.000001);
  double h = std::min(r.size.width, r.size.height) / 2;
  auto cut = [h](double v) { return v > 0 ? std::min(v, h) : 0.0; };
  double rt = cut(lastFrame.topRadius / s), rb = cut(lastFrame.bottomRadius / s);
  // K is the top edge and S the bottom edge in the layer's own direction; dir flips the corner
  // offsets for bottom-up layers.
  double K = topDown ? r.minY() : r.maxY(), S = topDown ? r.maxY() : r.minY(), dir = topDown ? 1 : -1;
  appkit::CGPath path;
  path.moveTo({r.minX() + rt, K});
  path.lineTo({r.maxX() - rt, K});
  path.quadTo({r.maxX(), K}, {r.maxX(), K + rt * dir});
  path.lineTo({r.maxX(), S - rb * dir});
  path.quadTo({r.maxX(), S}, {r.maxX() - rb, S});
  path.lineTo({r.minX() + rb, S});
  path.quadTo({r.minX(), S}, {r.minX(), S - rb * dir});
  path.lineTo({r.minX(), K + rt * dir});
  path.quadTo({r.minX(), K}, {r.minX() + rt, K});
  path.close();
  pageMask->path = path;
}

void PeekStage::render(double t) {
  lastFrame = motion.frame(t);
  appkit::NSRect b = bounds();
  // Layers are written only when the stage has an area and the containers exist. State is still
  // announced either way.
  if (b.size.width > 0 && b.size.height > 0 && scrim) {
    // Implicit animations are turned off, so each value lands in this frame rather than easing in.
    views::withoutActions([&] {
      scrim->layer()->opacity = lastFrame.scrimAlpha;
      card->layer()->opacity = lastFrame.cardAlpha;
      card->layer()->masksToBounds = true;
      card->layer()->cornerRadius = motion.geometry.fullscreen ? 0 : motion.geometry.tabBottomRadius;
      chrome->layer()->opacity = lastFrame.chromeAlpha;
      setContainerTransform(*chrome, lastFrame.card);
      setContainerTransform(*page, lastFrame.page);
      pageMask->frame = pageMask->bounds = page->layer()->bounds;
      setMaskPath(lastFrame.page.s);
      applyMesh(lastFrame, t);
    });
    // The motion reads the frame actually drawn when a gesture or close interrupts it, for example
    // to freeze a genie grid.
    motion.committed = lastFrame;
    motion.committedAt = t;
  }
  announce();
}

void PeekStage::applyMesh(const PeekFrame& f, double t) {
  PeekHost& host = PeekHost::current();
  if (!f.to.empty() && !meshFailure) {
    appkit::NSRect b = bounds();
    double W = b.size.width, H = b.size.height;
    bool topDown = page->topDown();
    std::vector<PeekMeshPoint> points;
    for (size_t i = 0; i < std::min(f.from.size(), f.to.size()); ++i) {
      // Grid points are normalised to the stage size, which render's size check keeps above zero,
      // and flipped vertically for a bottom-up page.
      PeekMeshPoint p{f.from[i].x / W, f.from[i].y / H, f.to[i].x / W, f.to[i].y / H};
      if (!topDown) p.fromY = 1 - p.fromY, p.toY = 1 - p.toY;
      points.push_back(p);
    }
    std::optional<std::string> failure =
        host.applyMesh ? host.applyMesh(card->layer(), points, 36, 4) : meshUnavailable();
    if (!failure) {
      meshShown = true;
      return;
    }
    // A failure is kept for the stage's life. Warping is switched off, the motion falls back, and
    // the frame is recomputed so the card and its transforms match the fallback frame.
    meshFailure = failure;
    meshShown = false;
    motion.canWarp = false;
    motion.fallBack(t);
    lastFrame = motion.frame(t);
    card->layer()->opacity = lastFrame.cardAlpha;
    setContainerTransform(*page, lastFrame.page);
    setContainerTransform(*chrome, lastFrame.card);
    return;
  }
  if (meshShown) clearShownMesh();
}

void PeekStage::clearShownMesh() {
  if (!meshShown) return;
  if (auto clear = PeekHost::current().clearMesh) clear(card->layer());
  meshShown = false;
}

void PeekStage::announce() {
  // Opacities count as shown from 0.01, compared as floats. The chrome counts only as far as the
  // card shows it.
  bool chromeShown = static_cast<float>(lastFrame.cardAlpha * lastFrame.chromeAlpha) >= 0.01f;
  bool scrimShown = static_cast<float>(lastFrame.scrimAlpha) >= 0.01f;
  std::string key = std::to_string(motion.generation) + ":" + PeekMotion::name(motion.phase) + ":" +
                    PeekMotion::name(motion.entrance) + ":" + (chromeShown ? "true" : "false") + ":" +
                    (scrimShown ? "true" : "false");
  // Only changes of generation, phase, entrance or the two shown flags are announced; a change in
  // interrupted or readyTimedOut alone is not.
  if (key == announced) return;
  announced = key;
  Value::Object payload{{"generation", motion.generation},
                        {"phase", PeekMotion::name(motion.phase)},
                        {"entrance", PeekMotion::name(motion.entrance)},
                        {"interrupted", motion.interrupted},
                        {"readyTimedOut", motion.readyTimedOut},
                        {"chromeShown", chromeShown},
                        {"scrimShown", scrimShown}};
  std::optional<std::string> fallback;
  // The reason is "switch" when the prop forbids the mesh, else the stored failure, else the
  // unavailable reason. It is absent when the mesh can be used.
  if (!meshAllowed_) fallback = "switch";
  else if (meshFailure) fallback = meshFailure;
  else fallback = meshUnavailable();
  if (fallback) payload.set("fallback", *fallback);
  onPeekState(Value(std::move(payload)));
}

void PeekStage::deliver() {
  // reported makes the outcome go out once per peek; leaving the window sets it as well, which
  // suppresses onPeekDone.
  if (motion.reported || !motion.outcome) return;
  motion.reported = true;
  clearShownMesh();
  // After a promotion the page keeps showing until the donor watch hides it.
  if (*motion.outcome == PeekMotion::Outcome::promoted) watchDonor();
  onPeekDone(Value::object({{"generation", motion.generation}, {"outcome", PeekMotion::name(*motion.outcome)}}));
}

void PeekStage::watchDonor() {
  if (donorWatch_) return;
  std::weak_ptr<PeekStage> weak = std::dynamic_pointer_cast<PeekStage>(view());
  // The observer runs each time the main run loop is about to wait. The page stays visible while
  // it still shows a painted frame in a window. Otherwise the page layer is hidden, only while in
  // a window, and the watch ends.
  donorWatch_ = foundation::RunLoop::main().addBeforeWaitingObserver(
      [weak] {
        auto stage = weak.lock();
        if (!stage) return;
        auto pageView = stage->pageWebView();
        if (stage->window() && pageView && pageView->showsPaintedFrame()) return;
        if (stage->window()) views::withoutActions([&] { stage->page->layer()->opacity = 0; });
        stage->endDonorWatch();
      },
      true, true);
}

void PeekStage::endDonorWatch() {
  if (donorWatch_) foundation::RunLoop::main().removeObserver(*donorWatch_);
  donorWatch_.reset();
}

// ---- The module.

modules::ModuleDefinition PeekStageModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::PeekStageNative(), d);
  // The dev functions are stubs here: the state queries answer empty lists and the posting ones
  // answer an error.
  declared.implement("devState", [](std::string) { return std::vector<Value::Object>{}; });
  declared.implement("devPageFrames", [](std::string) { return std::vector<Value::Object>{}; });
  auto devOnly = [] { return Value::Object{{"error", "DEV builds only"}}; };
  declared.implement("devPostMagnify", [devOnly](std::string, double, double, std::string, double) { return devOnly(); });
  declared.implement("devPostScroll", [devOnly](std::string, double, double, int64_t) { return devOnly(); });
  declared.implement("devPostButton", [devOnly](std::string, double, double, int64_t) { return devOnly(); });
  // Props feed the setters above, events are the four the stage emits, and begin, close and
  // promote run as async functions; close answers through a promise since it may wait on the
  // page's leave question.
  d.view<PeekStage>([](modules::ViewBuilder<PeekStage>& v) {
    v.prop("geometry", [](PeekStage& stage, Value::Object map) { stage.setGeometry(Value(std::move(map))); });
    v.prop("reduceMotion", [](PeekStage& stage, bool on) { stage.setReduceMotion(on); });
    v.prop("gestures", [](PeekStage& stage, bool on) { stage.setGestures(on); });
    v.prop("meshAllowed", [](PeekStage& stage, bool on) { stage.setMeshAllowed(on); });
    v.events({"onPeekState", "onPeekDone", "onPeekPinch", "onPeekAsked"});
    v.asyncFunction("begin", [](PeekStage& stage, int64_t generation, bool animated) {
      return stage.begin(generation, animated);
    });
    v.asyncFunction("close", [](PeekStage& stage, int64_t generation, modules::Promise answer) {
      stage.close(generation, std::move(answer));
    });
    v.asyncFunction("promote", [](PeekStage& stage, int64_t generation) { return stage.promote(generation); });
  });
  declared.finish();
  return d;
}

}  // namespace peek
