/*
 * Checks against a live desktop session that the colour scheme follows GNOME's interface setting.
 * After each change made with gsettings, the watcher hears the new scheme and colorScheme reads it
 * back. It needs a session bus and turns the main run loop so the notices are delivered.
 */
#include "platform/desktop/color_scheme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using desktop::ColorScheme;

// The desktop's own tool changes the setting, as the user's settings app would.
void setGnomeScheme(const std::string& value) {
  std::string command = "gsettings set org.gnome.desktop.interface color-scheme " + value;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ColorScheme, FollowsGnomesSettingAndHearsEachChange) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs under scripts/with-desktop-session";
  // The colour-scheme calls assert the main thread, so this thread is made the main one first.
  dispatch::adoptMainThread();
  // Starting from "default" makes the first read noPreference whatever an earlier run left behind.
  setGnomeScheme("default");
  EXPECT_EQ(desktop::colorScheme(), ColorScheme::noPreference);
  std::vector<ColorScheme> heard;
  desktop::watchColorScheme([&](ColorScheme scheme) { heard.push_back(scheme); });

  struct Step {
    const char* value;
    ColorScheme scheme;
  };
  for (Step step : {Step{"prefer-dark", ColorScheme::preferDark}, Step{"prefer-light", ColorScheme::preferLight},
                    Step{"default", ColorScheme::noPreference}}) {
    size_t before = heard.size();
    setGnomeScheme(step.value);
    // Notices arrive only while the main run loop turns; this waits up to ten seconds for one
    // more.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return heard.size() > before; }, 10s)) << step.value;
    // Guards heard.back() when no notice arrived in time.
    if (heard.size() > before) {
      EXPECT_EQ(heard.back(), step.scheme) << step.value;
    }
    EXPECT_EQ(desktop::colorScheme(), step.scheme) << step.value;
  }
}

}  // namespace
