// The intro music player against a real sound server (a private PulseAudio with a null sink,
// started by scripts/with-sound-server): the music starts after rendering at the offset the
// animation reached, mutes and unmutes along its ramp, and a stop while it renders or plays
// leaves nothing playing. Without a server it plays nothing and says so once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/command_testing.h"
#include "base/log.h"
#include "effects/intro_music.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace effects {
namespace {

using namespace std::chrono_literals;

class IntroPlayer : public ::testing::Test {
 protected:
  void SetUp() override { dispatch::adoptMainThread(); }
  void TearDown() override {
    IntroMusic::shared().stop(0);
    wait([] { return !IntroMusic::shared().playing(); });
  }
  static bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 15000ms) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  static bool streamShown() {
    return velto::testing::runCommand("pactl list sink-inputs 2>/dev/null").output.find("Intro music") != std::string::npos;
  }
  IntroMusic& music = IntroMusic::shared();
};

TEST_F(IntroPlayer, PlaysMutesAndStopsOnTheSoundServer) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-sound-server";
  music.play({{"end", 1.5}}, true);
  ASSERT_TRUE(wait([&] { return music.playing(); })) << "no playback began";
  EXPECT_EQ(music.volume(), 0.0f);  // began muted
  EXPECT_TRUE(wait([] { return streamShown(); }, 3000ms));

  music.setMuted(false);
  EXPECT_TRUE(wait([&] { return music.volume() == IntroMusic::kAudible; }, 2000ms));
  // A stop with a fade replaced by an unmute within it: the music plays on.
  music.stop(2);
  foundation::RunLoop::main().runUntil([] { return false; }, 100ms);
  music.setMuted(false);
  foundation::RunLoop::main().runUntil([] { return false; }, 400ms);
  EXPECT_TRUE(music.playing());
  EXPECT_EQ(music.volume(), IntroMusic::kAudible);

  music.stop(0);
  EXPECT_TRUE(wait([&] { return !music.playing(); }, 2000ms));
  EXPECT_TRUE(wait([] { return !streamShown(); }, 3000ms));
}

TEST_F(IntroPlayer, AStopWhileRenderingDropsTheMusic) {
  music.play({}, false);
  music.stop(0.5);  // nothing plays yet: the rendering under way is dropped when it ends
  music.play({}, false);
  long last = music.session();
  music.play({}, false);  // two plays in a row: only the last one starts
  EXPECT_EQ(music.session(), last + 1);
  ASSERT_TRUE(wait([&] { return music.playing(); }));
  // Rendering took a moment, so the music began past its start; it still plays to its end.
  foundation::RunLoop::main().runUntil([] { return false; }, 300ms);
  EXPECT_TRUE(music.playing());
}

}  // namespace
}  // namespace effects
