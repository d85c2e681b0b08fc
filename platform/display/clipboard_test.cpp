/*
 * Tests the clipboard against xclip, which plays the other application, on a real display; SetUp
 * fails the test when `display::open()` refuses. It checks that xclip reads both offered types,
 * that xclip's taking runs the handler once and its text can be read back, and that this program's
 * retaking does not count as another's.
 */
#include "platform/display/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "base/command_testing.h"
#include "platform/display/display.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;

std::string runCommand(const std::string& command) { return velto::testing::runCommand(command).output; }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes this thread the main thread that `display::open()` and the run loop assert.
    dispatch::adoptMainThread();
    auto refused = display::open();
    ASSERT_FALSE(refused) << *refused << " (runs under scripts/with-display)";
  }
  // Another program's command, run while the main run loop serves the clipboard.
  std::string whileServing(const std::string& command) {
    // xclip waits for this program's answer, which is served from the main run loop. The command
    // therefore runs on another thread while the loop runs here, for at most 20 seconds, until the
    // command finishes.
    auto other = std::async(std::launch::async, [command] { return runCommand(command); });
    foundation::RunLoop::main().runUntil([&] { return other.wait_for(0s) == std::future_status::ready; }, 20s);
    return other.get();
  }
};

TEST_F(ClipboardTest, AnotherApplicationReadsWhatWeOfferAndWeReadWhatItCopies) {
  ASSERT_TRUE(display::Clipboard::own({{display::kTextMimeType, "copied, ünïcode"}, {"text/html", "<b>copied</b>"}}));
  EXPECT_TRUE(display::Clipboard::owned());
  EXPECT_EQ(whileServing("xclip -o -selection clipboard"), "copied, ünïcode");
  EXPECT_EQ(whileServing("xclip -o -selection clipboard -t text/html"), "<b>copied</b>");

  int taken = 0;
  display::Clipboard::onTakenByOther([&] { ++taken; });
  // xclip keeps serving in the background until another owner comes.
  whileServing("printf 'theirs' | xclip -i -selection clipboard >/dev/null 2>&1");
  // The owner change arrives as a GTK signal through the main run loop, so the loop runs until the
  // handler has counted it.
  foundation::RunLoop::main().runUntil([&] { return taken > 0; }, 10s);
  EXPECT_EQ(taken, 1);
  EXPECT_FALSE(display::Clipboard::owned());
  EXPECT_EQ(display::Clipboard::read(display::kTextMimeType), "theirs");
  auto types = display::Clipboard::types();
  EXPECT_NE(std::find(types.begin(), types.end(), display::kTextMimeType), types.end());

  // Taking it back ends xclip's ownership; our own taking is no "other" change.
  ASSERT_TRUE(display::Clipboard::own({{display::kTextMimeType, "ours again"}}));
  // Gives any owner change caused by this own call 300 ms to arrive, so the count below would see
  // it.
  foundation::RunLoop::main().runUntil([] { return false; }, 300ms);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(whileServing("xclip -o -selection clipboard"), "ours again");
  // Clears the handler, whose capture refers to the local `taken`.
  display::Clipboard::onTakenByOther(nullptr);
}

}  // namespace
