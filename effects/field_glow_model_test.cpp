// The field glow's state machine: the moves of each command in each phase, the generation that
// guards a late finish, the timings from the UI's milliseconds, and the sampled moves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
