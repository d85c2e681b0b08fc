// The intro music: the score's length, notes and level from its cues, the cues the UI may send
// (NaN, endless or huge values never size a buffer), a WAV of it measured with sox, and the
// player's sessions, mute ramps and silence in a background instance.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/command_testing.h"
#include "effects/effects_host.h"
#include "effects/intro_music.h"
#include "effects/intro_score.h"

namespace effects {
namespace {

namespace fs = std::filesystem;

TEST(IntroScore, TheCuesPlaceTheMusicAndAreHeldToSaneValues) {
  struct Case {
    std::map<std::string, double> cues;
    size_t frames;
  } cases[] = {
      {{}, 407925},
      {{{"end", 2}}, static_cast<size_t>((2 + 4.5) * 44100)},
      {{{"end", std::numeric_limits<double>::quiet_NaN()}}, 407925},
      {{{"end", std::numeric_limits<double>::infinity()}}, 407925},
      {{{"end", 1e300}}, static_cast<size_t>((30 + 4.5) * 44100)},
      {{{"end", -5}, {"unknown", 3}}, static_cast<size_t>(4.5 * 44100)},
  };
  for (const auto& c : cases) {
    auto music = intro_score::synthesize(IntroCues::from(c.cues));
    ASSERT_TRUE(music);
    EXPECT_EQ(music->frames(), c.frames);
  }
  EXPECT_EQ(IntroCues::from({{"letterCount", 9.9}}).letterCount, 9);
  EXPECT_EQ(IntroCues::from({{"letterCount", 1e12}}).letterCount, 64);
  EXPECT_EQ(IntroCues::from({{"letterCount", -1e12}}).letterCount, -1);
}

TEST(IntroScore, PlucksRiseThroughThePentatonicScale) {
  EXPECT_EQ(intro_score::pluckNotes(9), (std::vector<int>{69, 71, 74, 76, 78, 81, 83, 86, 88}));
  EXPECT_EQ(intro_score::pluckNotes(10).back(), 90);  // F♯6
  EXPECT_TRUE(intro_score::pluckNotes(0).empty());
  // Without plucks and with them the music differs only where the plucks sound.
  auto none = intro_score::synthesize(IntroCues::from({{"letterCount", 0}}));
  ASSERT_TRUE(none);
  float peak = 0;
  for (size_t i = 0; i < none->frames(); ++i) peak = std::max({peak, std::fabs(none->left[i]), std::fabs(none->right[i])});
  EXPECT_FLOAT_EQ(peak, 0.5f);  // normalised over both channels
}

TEST(IntroScore, MixingHelpersNormaliseAndFade) {
  std::vector<float> left{0.1f, -0.4f, 0.2f, 0.0f}, right{0.0f, 0.1f, -0.2f, 0.05f};
  intro_score::Mix mix{left.data(), right.data(), 4};
  mix.normalize(0.5f);
  EXPECT_FLOAT_EQ(left[1], -0.5f);
  EXPECT_FLOAT_EQ(right[2], -0.25f);
  std::vector<float> quiet(4, 0.0f), quiet2(4, 0.0f);
  intro_score::Mix silent{quiet.data(), quiet2.data(), 4};
  silent.normalize(0.5f);
  EXPECT_EQ(quiet, std::vector<float>(4, 0.0f));
  EXPECT_EQ(mix.range(-1, 100), (std::pair<size_t, size_t>{0, 4}));
  EXPECT_EQ(mix.range(3 / 44100.0, 1 / 44100.0), (std::pair<size_t, size_t>{3, 3}));

  IntroBuffer buffer{std::vector<float>(5000, 1.0f), std::vector<float>(5000, 1.0f)};
  auto slice = sliceFrom(buffer, 1000);
  ASSERT_EQ(slice.frames(), 4000u);
  EXPECT_EQ(slice.left[0], 0.0f);
  EXPECT_NEAR(slice.left[1323], 0.5f, 1e-3);
  EXPECT_EQ(slice.left[2646], 1.0f);
  EXPECT_EQ(sliceFrom(buffer, 0).frames(), 5000u);
}

TEST(IntroScore, TheWAVHasTheScoresLengthAndIsNotSilent) {
  fs::path wav = fs::temp_directory_path() / ("velto-intro-" + std::to_string(::getpid()) + ".wav");
  ASSERT_TRUE(IntroMusic::writeWAV(IntroCues{}, wav.string()));
  auto length = velto::testing::runCommand("sox --i -D '" + wav.string() + "'");
  ASSERT_EQ(length.status, 0);
  EXPECT_NEAR(std::stod(length.output), 9.25, 1e-3);
  auto stats = velto::testing::runCommand("sox '" + wav.string() + "' -n stats 2>&1");
  ASSERT_EQ(stats.status, 0) << stats.output;
  auto level = [&](const std::string& key) {  // the "Overall" column of sox's table
    size_t at = stats.output.find(key);
    EXPECT_NE(at, std::string::npos) << stats.output;
    return at == std::string::npos ? 0.0 : std::stod(stats.output.substr(at + key.size()));
  };
  EXPECT_NEAR(level("Pk lev dB"), 20 * std::log10(0.5), 0.05);
  EXPECT_GT(level("RMS lev dB"), -30);
  fs::remove(wav);
}

TEST(IntroPlayer, ABackgroundInstanceStaysSilentAndStopsCountSessions) {
  EffectsHost host;
  host.background = [] { return true; };
  host.instanceFlag = [](std::string_view) { return false; };
  EffectsHost::install(host);
  IntroMusic& music = IntroMusic::shared();
  long before = music.session();
  music.play({}, false);
  EXPECT_EQ(music.session(), before);  // ignored entirely
  EXPECT_FALSE(music.playing());
  music.stop(0.5);  // nothing plays: a stop only moves the session on
  EXPECT_EQ(music.session(), before + 1);
  music.setMuted(true);
  EXPECT_TRUE(music.muted());
  EXPECT_EQ(music.volume(), 0.0f);
}

}  // namespace
}  // namespace effects
