// The field glow's look, plates, layers and view: the geometry against worked values, the plates'
// painted layers, the layers' animations and finishes on the virtual clock, pixels of the band at
// given times, and the view following the hub by id.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "effects/field_glow_geometry.h"
#include "effects/field_glow_layers.h"
#include "effects/field_glow_view.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"

namespace effects {
namespace {

using G = FieldGlowGeometry::Pairs;
using P = FieldGlowProperty;
namespace FG = FieldGlowGeometry;


FieldGlowLook fronted(double tail, double frontShare) {
  FieldGlowLook look;
  look.tail = tail;
  look.cap = tail / 2;
  look.frontShare = frontShare;
  return look;
}

TEST(FieldGlowGeometry, FilledStaysWhereTheTailFitsAndAboveTheFloor) {
  FieldGlowLook floored = fronted(40, 0.5);
  floored.floor = 0.2;
  struct Case {
    FieldGlowLook look;
    double progress, width, filled;
  } cases[] = {
      {fronted(40, 0.5), 1, 200, 0.8},   // the whole 40-point front fits in half the width
      {fronted(40, 0.1), 1, 200, 0.9},   // the front shrinks to 20 points
      {fronted(40, 0.5), 0.3, 200, 0.3},
      {floored, 0.1, 200, 0.2},          // below the floor
      {floored, 0.7, 0, 0.2},            // no width: the floor
      {fronted(0, 0.5), 1, 200, 1},      // no front
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(FG::filled(c.progress, c.look, c.width), c.filled) << c.progress;
  EXPECT_EQ(FG::fronts(fronted(40, 0.1), 200), (std::pair<double, double>{20, 10}));
}

TEST(FieldGlowGeometry, PlatesSplitTheProfileAndSpreadTheFades) {
  FieldGlowLook look;
  look.rgba = {255, 127.5, 0, 0.5};
  look.glow = {{0, 0.1}, {1, 0.8}, {0.5}, {1, 2, 3}};  // the last two are ignored
  look.tailCeiling = 0.3;
  look.tail = 40;
  look.cap = 20;
  look.frontShare = 0.5;
  look.tailFade = {1, 0.5, 0};
  look.capFade = {1, 0};
  look.line = 2;
  auto plates = FG::plates(look, 200, 10);
  // The tail keeps up to the ceiling, the cap the rest; the cap's profile squeezed above the line.
  EXPECT_EQ(plates.tail.stops, (std::vector<double>{0, 1}));
  EXPECT_DOUBLE_EQ(plates.tail.colors[1].alpha, std::round(0.5 * 0.3 * 255) / 255);
  EXPECT_DOUBLE_EQ(plates.cap.colors[1].alpha, std::round(0.5 * 0.5 * 255) / 255);
  EXPECT_EQ(plates.cap.colors[0].alpha, 0);
  EXPECT_EQ(plates.cap.stops, (std::vector<double>{0, 0.8, 0.8, 1}));
  EXPECT_DOUBLE_EQ(plates.cap.colors[3].alpha, 128.0 / 255);  // the line at full strength: 127.5 rounds up
  EXPECT_DOUBLE_EQ(plates.cap.colors[3].green, 128.0 / 255);
  // The fades: opaque over the body, then the fall-off over the front.
  EXPECT_EQ(plates.tail.extra, 40);
  EXPECT_EQ(plates.tail.fadeStops, (std::vector<double>{0, 200.0 / 240, 220.0 / 240, 1}));
  EXPECT_EQ(plates.tail.fade, (std::vector<double>{1, 1, 0.5, 0}));
  EXPECT_EQ(plates.cap.fadeStops, (std::vector<double>{0, 200.0 / 220, 1}));
  EXPECT_EQ(plates.comet.fade, (std::vector<double>{0, 1, 0}));  // rising from nothing
  EXPECT_EQ(plates.comet.colors.size(), 4u);

  // Without a front every fade pair lies at the far edge; three colour values paint black.
  FieldGlowLook plain;
  plain.rgba = {255, 255, 255};
  plain.glow = {{0, 1}};
  plain.tailFade = {1, 0.5};
  auto flat = FG::plates(plain, 100, 10);
  EXPECT_EQ(flat.tail.extra, 0);
  EXPECT_EQ(flat.tail.fadeStops, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(flat.tail.colors[0], (FieldGlowColor{0, 0, 0, 1}));
  // No profile: the tail has no colours; the cap and comet only the line's two.
  auto empty = FG::plates(FieldGlowLook{}, 100, 10);
  EXPECT_TRUE(empty.tail.colors.empty());
  EXPECT_EQ(empty.cap.colors.size(), 2u);
}

TEST(GlowPlateLayer, PaintsFillRimStrokeAndMasksAsTheLineAsks) {
  FieldGlowPlateStops stops{{{1, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}}, {0, 0.8, 0.8, 1}, {1, 0}, {0, 1}, 0};
  struct Case {
    double radius, line;
    bool rimHidden, tapered;
    size_t fillColours;
  } cases[] = {
      {6, 0, true, true, 4},    // no line: no rim, the whole profile in the fill
      {6, 2, false, true, 2},   // thinner than the corners: the rim tapers
      {2, 3, false, false, 2},  // as wide as the corners: no taper
  };
  for (const auto& c : cases) {
    auto plate = GlowPlateLayer::make();
    plate->frame = plate->bounds = {{0, 0}, {120, 10}};
    plate->paint(stops, false, {100, 10}, c.radius, c.line);
    EXPECT_EQ(plate->rim->hidden, c.rimHidden) << c.line;
    EXPECT_EQ(plate->rim->mask != nullptr, c.tapered) << c.line;
    EXPECT_EQ(plate->fill->colors.size(), c.fillColours) << c.line;
    EXPECT_EQ(plate->mask, plate->fadeMask);
    EXPECT_EQ(plate->stroke->borderColor, (appkit::CGColor{1, 0, 0, 1}));
    EXPECT_EQ(plate->rim->bounds.size.height, std::max(std::min(c.radius, 5.0), c.line));
  }
  // With the empty profile of a lined cap the fill is hidden and so is a one-value fade.
  auto plate = GlowPlateLayer::make();
  plate->paint({{{1, 0, 0, 1}, {1, 0, 0, 1}}, {0.8, 1}, {1}, {0}, 0}, true, {100, 10}, 4, 2);
  EXPECT_TRUE(plate->fill->hidden);
  EXPECT_EQ(plate->mask, nullptr);
  EXPECT_EQ(plate->rim->position.y, 10 - 4);  // flipped: the rim still lies along the bottom
  EXPECT_EQ(plate->taper->endPoint.y, 0.5);
}

TEST(FieldGlowLook, ReadsTheUIsDictionaryKeyByKey) {
  EXPECT_EQ(FieldGlowLook::fromValue(velto::Value()), FieldGlowLook{});
  FieldGlowLook blank = FieldGlowLook::fromValue(velto::Value::object({}));
  EXPECT_EQ(blank.tailCeiling, 0);
  EXPECT_TRUE(blank.rgba.empty());
  EXPECT_EQ(FG::plates(blank, 100, 10).tail.colors, std::vector<FieldGlowColor>{});
  velto::Value look = velto::Value::object(
      {{"glow", velto::Value::Array{velto::Value::Array{0.0, "x", 1.0}, "no", velto::Value::Array{1.0, 0.5}}},
       {"rgba", velto::Value::Array{1.0, true, 2.0}},
       {"tail", "long"},
       {"cap", 12.0}});
  FieldGlowLook read = FieldGlowLook::fromValue(look);
  EXPECT_EQ(read.glow, (std::vector<std::vector<double>>{{0, 1}, {}, {1, 0.5}}));
  EXPECT_EQ(read.rgba, (std::vector<double>{1, 2}));
  EXPECT_EQ(read.tail, 0);
  EXPECT_EQ(read.cap, 12);
}

// A red band over the whole height, no fronts, on a 100 × 10 field.
FieldGlowLook redBand() {
  FieldGlowLook look;
  look.rgba = {255, 0, 0, 1};
  look.glow = {{0, 1}, {1, 1}};
  return look;
}

class FieldGlowLayersTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    layers = std::make_shared<FieldGlowLayers>();
    layers->finishingGeneration = [this]() -> std::optional<int64_t> {
      return model.phase == FieldGlowPhase::finishing ? std::optional<int64_t>(model.generation) : std::nullopt;
    };
    layers->onFinished = [this](int64_t g) { finished.push_back(g); };
    layers->setLook(redBand());
    layers->resize({100, 10}, false);
    start = appkit::CACurrentMediaTime();
  }
  void advance(double seconds) {
    loop().advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)));
  }
  template <typename F>
  void command(F f) {
    layers->run(f(model), model);
  }
  std::shared_ptr<FieldGlowLayers> layers;
  FieldGlowModel model;
  std::vector<int64_t> finished;
  double start = 0;
};

TEST_F(FieldGlowLayersTest, AFinishFadesOutAndReportsItsGenerationOnlyWhenItEnds) {
  command([](FieldGlowModel& m) { return m.show(); });
  command([](FieldGlowModel& m) { return m.setProgress(0.5, false); });
  EXPECT_EQ(layers->running(), (std::vector<std::string>{"filled", "opacity"}));
  EXPECT_FALSE(layers->slide->hidden);
  EXPECT_EQ(layers->filled(), 0.5);
  command([](FieldGlowModel& m) { return m.finish(false); });
  EXPECT_EQ(layers->finishing(), model.generation);
  auto fade = layers->slide->animationForKey("opacity");
  ASSERT_TRUE(fade);
  EXPECT_DOUBLE_EQ(fade->duration, 0.3 + 0.2 + 0.25);  // run-out, hold, hide in one animation
  advance(0.74);
  EXPECT_TRUE(finished.empty());
  advance(0.02);
  EXPECT_EQ(finished, std::vector<int64_t>{model.generation});
  EXPECT_TRUE(layers->slide->hidden);
  EXPECT_TRUE(layers->running().empty());
}

TEST_F(FieldGlowLayersTest, AShowDuringTheFadeOutStartsOverAndTheOldFinishCompletesNothing) {
  command([](FieldGlowModel& m) { return m.show(); });
  command([](FieldGlowModel& m) { return m.finish(true); });
  advance(0.3);  // in the hold
  command([](FieldGlowModel& m) { return m.show(); });
  advance(2);
  EXPECT_TRUE(finished.empty());
  EXPECT_FALSE(layers->finishing());
  EXPECT_FALSE(layers->slide->hidden);
  // The fade-in started from the slide's own opacity, which the finish had set to 0.
  EXPECT_EQ(layers->slide->opacity, 1);
}

TEST_F(FieldGlowLayersTest, WithoutAnimationsMovesJumpAndAFinishCompletesInTheSameRun) {
  layers->animates = [] { return false; };
  command([](FieldGlowModel& m) { return m.show(); });
  command([](FieldGlowModel& m) { return m.setProgress(0.5, false); });
  EXPECT_TRUE(layers->running().empty());
  EXPECT_EQ(layers->slide->position.x, -50);
  EXPECT_EQ(layers->capPlate->rim->position.x, 50);  // the line stays in place in the field
  command([](FieldGlowModel& m) { return m.finish(false); });
  EXPECT_EQ(finished, std::vector<int64_t>{model.generation});
}

TEST_F(FieldGlowLayersTest, AResizeReaimsTheRunningFillAndKeepsItsEndTime) {
  FieldGlowLook fronts = redBand();
  fronts.tail = 40;
  fronts.frontShare = 0.25;  // a 25-point front on 100 points, 50 on 200 … at most 40
  layers->setLook(fronts);
  command([](FieldGlowModel& m) { return m.show(); });
  command([](FieldGlowModel& m) { return m.setProgress(0.9, false); });
  ASSERT_TRUE(layers->filledRun());
  double end = layers->filledRun()->end();
  EXPECT_DOUBLE_EQ(layers->filled(), 0.75);
  advance(0.1);
  layers->resize({200, 10}, false);
  ASSERT_TRUE(layers->filledRun());
  EXPECT_NEAR(layers->filledRun()->end(), end, 1e-6);
  EXPECT_DOUBLE_EQ(layers->filled(), 0.8);
  EXPECT_DOUBLE_EQ(layers->filledRun()->to, 0.8);
  EXPECT_NEAR(layers->filledRun()->from, 0.75 * (1 - std::pow(0.6, 3)), 1e-6);
  auto fill = layers->slide->animationForKey("filled");
  ASSERT_TRUE(fill);
  EXPECT_NEAR(fill->values.back().asDouble(), -200 * 0.2, 1e-9);
}

TEST_F(FieldGlowLayersTest, FadesPulsesAndSettlingFollowTheirRules) {
  command([](FieldGlowModel& m) { return m.show(); });
  // A fade that doesn't end at 0 carries no report.
  layers->run({{P::opacity, 0.4, 0.2, 0, FieldGlowCurve::exit, false}}, model);
  EXPECT_FALSE(layers->slide->animationForKey("opacity")->didStop);
  // The same pulse twice keeps the running one.
  model.pulse = FieldGlowPulse{1, 0.5};
  layers->run({}, model);
  auto pulse = layers->clip->animationForKey("pulse");
  layers->run({}, model);
  EXPECT_EQ(layers->clip->animationForKey("pulse"), pulse);
  model.pulse.reset();
  layers->run({}, model);
  EXPECT_FALSE(layers->clip->animationForKey("pulse"));
  // Settling at a finishing model hides the band and reports at once.
  model.finish(false);
  layers->settle(model);
  EXPECT_TRUE(layers->slide->hidden);
  EXPECT_EQ(finished, std::vector<int64_t>{model.generation});
  // A show of an endless duration animates for at most a minute.
  FieldGlowModel endless(FieldGlowTimings::fromMilliseconds({INFINITY}));
  layers->run(endless.show(), endless);
  EXPECT_EQ(layers->slide->animationForKey("opacity")->duration, 60);
  EXPECT_TRUE(std::make_shared<FieldGlowLayers>()->running().empty());
}

TEST_F(FieldGlowLayersTest, PixelsOfTheBandAtGivenTimes) {
  struct Case {
    double at;
    int x;
    double alpha;
  };
  auto check = [this](double from, std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      auto image = layers->picture(from + c.at);
      ASSERT_TRUE(image);
      for (uint32_t y : {0u, 5u, 9u}) {
        const uint8_t* p = image->pixel(static_cast<uint32_t>(c.x), y);
        EXPECT_NEAR(p[3], c.alpha * 255, 0.6) << "at " << c.at << " x " << c.x;
        EXPECT_EQ(p[0], p[3]);  // red, premultiplied
        EXPECT_EQ(p[1], 0);
      }
    }
  };
  command([](FieldGlowModel& m) { return m.show(); });
  command([](FieldGlowModel& m) { return m.setProgress(0.5, false); });
  // At 0.1 s the fade-in is at 1 − 0.5³ = 0.875 and the fill at 0.5 × (1 − 0.6³) = 0.392 of the
  // width (pixel 38 is in, 39 out).
  check(start, {{0.1, 30, 0.875}, {0.1, 38, 0.875}, {0.1, 39, 0}, {0.1, 60, 0}});
  advance(0.25);
  // A pulse of 1 s down to 0.5: a half period down, eased in and out, so 0.75 after 0.25 s.
  double pulsed = appkit::CACurrentMediaTime();
  model.pulse = FieldGlowPulse{1, 0.5};
  layers->run({}, model);
  check(pulsed, {{0.25, 49, 0.75}, {0.25, 50, 0}, {0.5, 10, 0.5}, {1.0, 10, 1}, {1.25, 0, 0.75}});
  // The comet shows at the finish: past the run-out the band covers the whole field.
  command([](FieldGlowModel& m) { return m.finish(false); });
  check(pulsed, {{0.35, 99, 1}, {0.35, 0, 1}});
}

class FieldGlowViewTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
  }
  void TearDown() override {
    for (const auto& id : FieldGlowHub::shared().liveIds()) FieldGlowHub::shared().reset(id);
    window->close();
    window.reset();
    VirtualTimeTest::TearDown();
  }
  std::shared_ptr<FieldGlow> placed(const std::string& id) {
    auto view = std::make_shared<FieldGlow>();
    view->setFrame({{10, 10}, {100, 10}});
    window->contentView()->addSubview(view);
    view->layers->setLook(redBand());
    view->setGlowId(id);
    return view;
  }
  appkit::WindowRef window;
};

TEST_F(FieldGlowViewTest, AViewFollowsItsIdAndLetsGoOfIt) {
  auto& hub = FieldGlowHub::shared();
  hub.show("a", FieldGlowTimings::fromMilliseconds({100}));
  auto first = placed("a");
  // Attached after the show: the band at once at full opacity, without the fade-in.
  EXPECT_FALSE(first->layers->slide->hidden);
  EXPECT_EQ(first->layers->slide->opacity, 1);
  EXPECT_TRUE(first->layers->running().empty());
  EXPECT_EQ(first->layers->clip->superlayer(), first->layer());
  EXPECT_FALSE(first->hitTest({50, 15}));

  hub.progress("a", 0.5, false);
  EXPECT_EQ(first->layers->running(), std::vector<std::string>{"filled"});
  hub.finish("a", false);
  loop().advance(std::chrono::milliseconds(800));
  EXPECT_EQ(hub.model("a")->phase, FieldGlowPhase::idle);  // the fade-out's end came back by id

  // A later view takes the id; the earlier one letting go changes nothing.
  hub.show("a", {});
  auto second = placed("a");
  first->setGlowId(std::string("b"));
  ASSERT_TRUE(hub.model("a"));
  EXPECT_EQ(hub.model("a")->phase, FieldGlowPhase::loading);
  second->setGlowId(std::nullopt);
  EXPECT_FALSE(hub.model("a"));  // the state of the id it showed is dropped
  EXPECT_TRUE(second->layers->slide->hidden);

  // A finish then a reset before the fade ends: hidden at once, no model left.
  hub.show("b", {});
  hub.finish("b", false);
  hub.reset("b");
  loop().advance(std::chrono::seconds(1));
  EXPECT_TRUE(first->layers->slide->hidden);
  EXPECT_FALSE(hub.model("b"));
}

TEST_F(FieldGlowViewTest, ThePulseRunsOnlyInAWindow) {
  auto& hub = FieldGlowHub::shared();
  hub.show("p", {});
  auto view = placed("p");
  hub.pulse("p", FieldGlowModule::pulseOf(900, 0.4));
  ASSERT_TRUE(view->layers->clip->animationForKey("pulse"));
  EXPECT_DOUBLE_EQ(view->layers->clip->animationForKey("pulse")->duration, 0.45);
  view->removeFromSuperview();
  EXPECT_FALSE(view->layers->clip->animationForKey("pulse"));
  window->contentView()->addSubview(view);
  EXPECT_TRUE(view->layers->clip->animationForKey("pulse"));
}

}  // namespace
}  // namespace effects
