// The browser program started on a data folder that holds the last session and its launch files:
// the early window shows (with its picture when it decodes) before the UI runs, and a session it
// can't read, or a picture that doesn't decode, shows none and says why in the system log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/launch_files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::GreyLaunchPicture;
using velto_tests::kOneWindowSession;

class EarlyWindowLaunch : public velto_tests::LaunchFolderTest {
 protected:
  // The launch files an earlier run recorded for the session: the layout of w1 bound to the
  // session's content, and its picture.
  void writeLaunchFiles(const std::string& session, const std::optional<std::string>& pictureBytes) {
    velto_tests::WriteLaunchFiles(data_, session, pictureBytes);
  }

  // A launch whose UI quits at once; what the system log says.
  std::string run() {
    auto outcome = runOnData(VELTO_PROGRAM, "setTimeout(function () { __platform.exit(0); }, 300);");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return systemLog();
  }
};

TEST_F(EarlyWindowLaunch, ShowsTheSavedWindowWithItsPicture) {
  writeLaunchFiles(kOneWindowSession, GreyLaunchPicture());
  EXPECT_THAT(run(), HasSubstr("early window w1 at 80,60 1000x700 with its picture"));
}

TEST_F(EarlyWindowLaunch, APictureThatDoesntDecodeShowsNone) {
  std::string truncated = GreyLaunchPicture();
  truncated.resize(truncated.size() / 2);
  writeLaunchFiles(kOneWindowSession, truncated);
  EXPECT_THAT(run(), HasSubstr("early window w1 at 80,60 1000x700 without a picture: it didn't decode"));
}

TEST_F(EarlyWindowLaunch, SessionsItCantReadShowNoWindow) {
  std::string unknownVersion = kOneWindowSession;
  unknownVersion.replace(unknownVersion.find("\"version\":11"), 12, "\"version\":12");
  for (const std::string& session : {std::string(kOneWindowSession).substr(0, 60), unknownVersion,
                                     std::string(R"({"windows":[{"id":7}]})")}) {
    writeLaunchFiles(kOneWindowSession, GreyLaunchPicture());
    std::ofstream(data_ / "session.json") << session;
    std::string log = run();
    EXPECT_THAT(log, HasSubstr("no early window: no saved session, or it isn't one this version reads")) << session;
    EXPECT_THAT(log, Not(HasSubstr("early window w1 at"))) << session;
    fs::remove(scratch_ / "system.log");
  }
}

}  // namespace
