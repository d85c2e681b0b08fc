// The browser program started on a data folder that holds the last session and its launch files:
// the early window shows (with its picture when it decodes) before the UI runs, and a session it
// can't read, or a picture that doesn't decode, shows none and says why in the system log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/json.h"
#include "host/launch_layouts.h"
#include "host/launch_pictures.h"
#include "host/saved_session.h"
#include "tests/launch_files.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velto::Value;

const char* kSession = R"({"version":11,"focusedWindowId":"w1","windows":[{"id":"w1","frame":[80,60,1000,700],
  "tabIds":["t1"]}],"tabs":[{"id":"t1","windowId":"w1","title":"Start"}],
  "launchTab":{"id":"t1","url":"https://127.0.0.1:9/","profile":""},"launchBackdrop":{"dark":false}})";

class EarlyWindowLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-early-XXXXXX";
    scratch_ = mkdtemp(pattern);
    data_ = scratch_ / "data";
    fs::create_directories(data_);
    std::ofstream(scratch_ / "bundle.js") << "setTimeout(function () { __platform.exit(0); }, 300);";
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // The launch files an earlier run recorded for the session: the layout of w1 bound to the
  // session's content, and its picture.
  void writeLaunchFiles(const std::string& session, const std::optional<std::string>& pictureBytes) {
    velto_tests::WriteLaunchFiles(data_, session, pictureBytes);
  }

  std::string run() {
    std::map<std::string, std::string> env{{"HOME", (scratch_ / "home").string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"VELTO_SYSTEM_LOG", (scratch_ / "system.log").string()},
                                           {"VELTO_DATA_DIR", data_.string()},
                                           {"UI_BUNDLE", (scratch_ / "bundle.js").string()}};
    auto outcome = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch_);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return velto_tests::readFile(scratch_ / "system.log");
  }

  static std::string png() {
    auto bitmap = velto_early_window::MakeBitmap(200, 140);
    std::fill(bitmap.rgba.begin(), bitmap.rgba.end(), 200);
    return *velto_early_window::EncodePNG(bitmap);
  }

  fs::path scratch_, data_;
};

TEST_F(EarlyWindowLaunch, ShowsTheSavedWindowWithItsPicture) {
  writeLaunchFiles(kSession, png());
  EXPECT_THAT(run(), HasSubstr("early window w1 at 80,60 1000x700 with its picture"));
}

TEST_F(EarlyWindowLaunch, APictureThatDoesntDecodeShowsNone) {
  std::string truncated = png();
  truncated.resize(truncated.size() / 2);
  writeLaunchFiles(kSession, truncated);
  EXPECT_THAT(run(), HasSubstr("early window w1 at 80,60 1000x700 without a picture: it didn't decode"));
}

TEST_F(EarlyWindowLaunch, SessionsItCantReadShowNoWindow) {
  std::string unknownVersion = kSession;
  unknownVersion.replace(unknownVersion.find("\"version\":11"), 12, "\"version\":12");
  for (const std::string& session : {std::string(kSession).substr(0, 60), unknownVersion,
                                     std::string(R"({"windows":[{"id":7}]})")}) {
    writeLaunchFiles(kSession, png());
    std::ofstream(data_ / "session.json") << session;
    std::string log = run();
    EXPECT_THAT(log, HasSubstr("no early window: no saved session, or it isn't one this version reads")) << session;
    EXPECT_THAT(log, Not(HasSubstr("early window w1 at"))) << session;
    fs::remove(scratch_ / "system.log");
  }
}

}  // namespace
