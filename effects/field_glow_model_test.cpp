// The field glow's state machine: the moves of each command in each phase, the generation that
// guards a late finish, the timings from the UI's milliseconds, and the sampled moves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/field_glow_hub.h"
#include "effects/field_glow_model.h"

namespace effects {
namespace {

using P = FieldGlowProperty;
using C = FieldGlowCurve;

TEST(FieldGlowModel, CommandsMoveThePropertiesInTurnAndIgnoreTheRest) {
  FieldGlowModel model;
  EXPECT_TRUE(model.setProgress(0.5, false).empty());  // before any show
  EXPECT_TRUE(model.finish(false).empty());
  EXPECT_EQ(model, FieldGlowModel());

  auto moves = model.show();
  EXPECT_EQ(moves, (std::vector<FieldGlowMove>{FieldGlowMove::set(P::filled, 0), FieldGlowMove::set(P::comet, 0),
                                               {P::opacity, 1, 0.2, 0, C::enter, false}}));
  EXPECT_EQ(model.generation, 1);
  EXPECT_EQ(model.targets.at(P::opacity), 1);

  EXPECT_EQ(model.setProgress(0.4, false), (std::vector<FieldGlowMove>{{P::filled, 0.4, 0.25, 0, C::enter, true}}));
  EXPECT_EQ(model.setProgress(0.6, true)[0].duration, 0);
  EXPECT_EQ(model.progress, 0.6);

  moves = model.finish(false);
  EXPECT_EQ(moves, (std::vector<FieldGlowMove>{{P::filled, 1, 0.3, 0, C::enter, false},
                                               {P::comet, 1, 0.3, 0, C::enter, false},
                                               {P::opacity, 0, 0.25, 0.5, C::exit, false}}));
  EXPECT_EQ(model.phase, FieldGlowPhase::finishing);
  EXPECT_EQ(model.generation, 2);
  EXPECT_FALSE(model.progress);
  EXPECT_TRUE(model.finish(false).empty());  // a second finish
  EXPECT_DOUBLE_EQ(model.finishLasts(), 0.75);

  // A late report of the finish after a new show is refused; the current one is taken.
  int64_t finishing = model.generation;
  model.show();
  EXPECT_FALSE(model.finished(finishing));
  EXPECT_EQ(model.phase, FieldGlowPhase::loading);
  model.finish(true);
  EXPECT_EQ(model.targets.at(P::filled), 1);
  EXPECT_TRUE(model.finished(model.generation));
  EXPECT_EQ(model.phase, FieldGlowPhase::idle);
  EXPECT_EQ(model.generation, 5);

  model.show();
  model.setProgress(0.3, true);
  EXPECT_EQ(model.reset(), (std::vector<FieldGlowMove>{FieldGlowMove::set(P::opacity, 0)}));
  EXPECT_EQ(model.targets.at(P::filled), 0.3);  // kept
  EXPECT_FALSE(model.animates());
}

TEST(FieldGlowModel, TimingsComeFromMillisecondsAndSamplesFromTheCurve) {
  struct Case {
    std::vector<double> ms;
    FieldGlowTimings timings;
  } cases[] = {
      {{}, FieldGlowTimings::standard()},
      {{100, 50}, {0.1, 0.05, 0.3, 0.2, 0.25}},
      {{1, 2, 3, 4, 5, 6}, {0.001, 0.002, 0.003, 0.004, 0.005}},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldGlowTimings::fromMilliseconds(c.ms), c.timings);

  EXPECT_EQ(fieldGlowSamples(0.2, 0.8, 0, C::enter, 120), (std::vector<double>{0.2, 0.8}));
  auto samples = fieldGlowSamples(0, 1, 0.25, C::enter, 120);
  ASSERT_EQ(samples.size(), 31u);
  EXPECT_NEAR(samples[15], 1 - std::pow(0.5, 3), 1e-12);
  EXPECT_NEAR(fieldGlowSamples(0, 1, 0.25, C::exit, 120)[15], 0.25, 1e-12);
  // Durations that can't size a list are held to a minute.
  EXPECT_EQ(fieldGlowSamples(0, 1, std::numeric_limits<double>::infinity(), C::enter, 120).size(), 2u);
  EXPECT_EQ(fieldGlowSamples(0, 1, 1e300, C::enter, 120).size(), 60u * 120 + 1);
  EXPECT_EQ(fieldGlowSamples(0, 1, std::nan(""), C::enter, 120).size(), 2u);
}

}  // namespace
}  // namespace effects

namespace effects {
namespace {

struct Recorder : FieldGlowTarget {
  std::vector<std::pair<std::vector<FieldGlowMove>, FieldGlowModel>> runs;
  std::vector<FieldGlowModel> settled;
  void run(const std::vector<FieldGlowMove>& moves, const FieldGlowModel& model) override { runs.push_back({moves, model}); }
  void settle(const FieldGlowModel& model) override { settled.push_back(model); }
};

TEST(FieldGlowHub, CommandsMeetTheViewThatShowsTheirId) {
  FieldGlowHub hub;
  auto early = std::make_shared<Recorder>();
  hub.attach("a", early);
  hub.progress("a", 0.5, false);  // never shown: nothing
  hub.finish("a", false);
  EXPECT_TRUE(early->runs.empty());
  EXPECT_FALSE(hub.model("a"));
  ASSERT_EQ(early->settled.size(), 1u);
  EXPECT_EQ(early->settled[0].phase, FieldGlowPhase::idle);

  // A show without a view, then a view: it settles at the loading state at once.
  hub.show("b", FieldGlowTimings::fromMilliseconds({100}));
  auto late = std::make_shared<Recorder>();
  hub.attach("b", late);
  ASSERT_EQ(late->settled.size(), 1u);
  EXPECT_EQ(late->settled[0].phase, FieldGlowPhase::loading);
  EXPECT_EQ(late->settled[0].timings.show, 0.1);
  EXPECT_EQ(late->settled[0].timings.progress, 0.25);

  // Two views on one id: the later keeps it when the earlier leaves.
  auto second = std::make_shared<Recorder>();
  hub.attach("b", second);
  hub.detach("b", late.get());
  EXPECT_TRUE(hub.model("b"));
  hub.pulse("b", FieldGlowModule::pulseOf(800, 0.4));
  hub.pulse("b", FieldGlowModule::pulseOf(800, 0.4));  // the same pulse doesn't restart
  ASSERT_EQ(second->runs.size(), 1u);
  EXPECT_TRUE(second->runs[0].first.empty());
  EXPECT_EQ(second->runs[0].second.pulse, (FieldGlowPulse{0.8, 0.4}));

  // A finish, then a reset before its fade ends: no model remains and the late report changes nothing.
  hub.finish("b", false);
  int64_t g = hub.model("b")->generation;
  hub.reset("b");
  EXPECT_FALSE(hub.model("b"));
  EXPECT_EQ(second->runs.back().first, (std::vector<FieldGlowMove>{FieldGlowMove::set(FieldGlowProperty::opacity, 0)}));
  hub.finished("b", g);
  EXPECT_FALSE(hub.model("b"));
  hub.show("b", {});
  EXPECT_EQ(hub.model("b")->generation, 1);  // a fresh model
  EXPECT_EQ(hub.liveIds(), (std::vector<std::string>{"b"}));
  hub.detach("b", second.get());
  EXPECT_TRUE(hub.liveIds().empty());
}

TEST(FieldGlowHub, PulsesFromTheUIAreFiniteOrNone) {
  struct Case {
    double period, low;
    bool some;
  } cases[] = {{800, 0.5, true}, {0, 0.5, false}, {-1, 0.5, false}, {INFINITY, 0.5, false},
               {NAN, 0.5, false}, {800, 1.5, false}, {800, 0, true}, {800, 1, true}, {800, NAN, false}};
  for (const auto& c : cases) EXPECT_EQ(FieldGlowModule::pulseOf(c.period, c.low).has_value(), c.some) << c.period << " " << c.low;
}

}  // namespace
}  // namespace effects
