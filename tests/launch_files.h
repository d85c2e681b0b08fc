// The launch files an earlier run of the program leaves in its data folder for a saved session:
// "session.json", the layout of window w1 bound to the session's content, and, when given, the
// bytes of w1's launch picture; and a scratch folder to run the program on such a data folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/json.h"
#include "host/launch_layouts.h"
#include "host/launch_pictures.h"
#include "host/saved_session.h"
#include "tests/program_run.h"

namespace velto_tests {

// The last session: one window w1 at 80,60 1000x700 whose launch tab t1 goes nowhere reachable.
inline constexpr const char* kOneWindowSession =
    R"({"version":11,"focusedWindowId":"w1","windows":[{"id":"w1","frame":[80,60,1000,700],
  "tabIds":["t1"]}],"tabs":[{"id":"t1","windowId":"w1","title":"Start"}],
  "launchTab":{"id":"t1","url":"https://127.0.0.1:9/","profile":""},"launchBackdrop":{"dark":false}})";

// The PNG bytes of a 200x140 launch picture of one grey.
inline std::string GreyLaunchPicture() {
  auto bitmap = velto_early_window::MakeBitmap(200, 140);
  std::fill(bitmap.rgba.begin(), bitmap.rgba.end(), 200);
  return *velto_early_window::EncodePNG(bitmap);
}

inline void WriteLaunchFiles(const std::filesystem::path& data, const std::string& session,
                             const std::optional<std::string>& pictureBytes) {
  using velto::Value;
  std::ofstream(data / "session.json") << session;
  VeltoSavedSession saved(velto::parseJSON(session)->asObject());
  Value::Object layout{{"page", Value::array({200, 40, 0, 0})}, {"card", Value::array({200, 40, 0, 0})},
                       {"radius", 8},  {"curve", "continuous"}, {"size", Value::array({1000, 700})},
                       {"state", *velto_early_window::StateOf(saved, "w1")},
                       {"content", *velto_early_window::ContentOf(saved, "w1")},
                       {"pictureContent", *velto_early_window::ContentOf(saved, "w1")}};
  std::ofstream(data / "launch-layout.json")
      << velto::JSONText(Value::object({{"version", 5}, {"windows", Value::object({{"w1", Value(layout)}})}}),
                         {.sortedKeys = true});
  if (pictureBytes) std::ofstream(data / "launch-picture-w1.png") << *pictureBytes;
}

// A scratch folder per test with an empty data folder, and a program run on that data folder
// with a UI bundle, its system log in the scratch folder.
class LaunchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-launch-XXXXXX";
    scratch_ = mkdtemp(pattern);
    data_ = scratch_ / "data";
    std::filesystem::create_directories(data_);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  Outcome runOnData(const std::string& program, const std::string& bundle) {
    std::ofstream(scratch_ / "bundle.js") << bundle;
    return runProgram(program, {},
                      {{"HOME", (scratch_ / "home").string()},
                       {"PATH", "/usr/bin:/bin"},
                       {"VELTO_SYSTEM_LOG", (scratch_ / "system.log").string()},
                       {"VELTO_DATA_DIR", data_.string()},
                       {"UI_BUNDLE", (scratch_ / "bundle.js").string()}},
                      scratch_);
  }
  std::string systemLog() { return readFile(scratch_ / "system.log"); }

  std::filesystem::path scratch_, data_;
};

}  // namespace velto_tests
