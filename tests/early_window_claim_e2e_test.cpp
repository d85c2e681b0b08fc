// The UI takes over the early window: the program starts on a data folder with the last session
// and its launch files, the early window shows, and the UI's bundle opens its app window for the
// same id through the window host. It gets the early window itself (one window on screen, at the
// saved frame), and the launch pictures go once the UI's content appears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/launch_files.h"

namespace {

using ::testing::HasSubstr;
using velto_tests::kOneWindowSession;

// Opens w1 once the UI runs, mounts one view into its root (the UI's content appearing) and
// reports the window list and what lies in the window's host view, at once and 2.5 s later.
const char* kBundle = R"(
  const probe = NativeModules.VeltoProbe;
  const pictures = (number) => probe.hostViews(number).filter((v) => v.picture).length;
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(2, 'VeltoProbe', rootTag, { label: 'ui', style: { left: 0, top: 0, width: 10, height: 10 } });
    UIManager.setChildren(rootTag, [2]);
  });
  probe.openWindow('w1').then((number) => {
    console.log('windows ' + JSON.stringify(probe.windowList().map((w) => w.frame)));
    console.log('own window ' + (probe.windowList().length === 1 && probe.windowList()[0].number === number));
    console.log('pictures at first ' + pictures(number));
    setTimeout(() => {
      console.log('pictures later ' + pictures(number));
      console.log('windows later ' + probe.windowList().length);
      __platform.exit(0);
    }, 2500);
  });
  setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
)";

class EarlyWindowClaim : public velto_tests::LaunchFolderTest {
 protected:
  void writeLaunchFiles() {
    velto_tests::WriteLaunchFiles(data_, kOneWindowSession, velto_tests::GreyLaunchPicture());
  }
  velto_tests::Outcome run() { return runOnData(VELTO_UI_PROBE, kBundle); }
};

TEST_F(EarlyWindowClaim, TheUIsWindowIsTheEarlyWindowAndThePicturesGoOnceContentAppears) {
  writeLaunchFiles();
  auto outcome = run();
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(systemLog(), HasSubstr("early window w1 at 80,60 1000x700 with its picture"));
  EXPECT_THAT(outcome.out, HasSubstr("windows [[80,60,1000,700]]\n"));
  EXPECT_THAT(outcome.out, HasSubstr("own window true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("pictures at first 1\n"));
  EXPECT_THAT(outcome.out, HasSubstr("pictures later 0\n"));
  EXPECT_THAT(outcome.out, HasSubstr("windows later 1\n")) << "the claimed window stays";
}

TEST_F(EarlyWindowClaim, WithoutLaunchFilesTheUIGetsAWindowOfItsOwn) {
  std::ofstream(data_ / "session.json") << kOneWindowSession;
  auto outcome = run();
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("own window true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("pictures at first 0\n"));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("[80,60,1000,700]")));
}

}  // namespace
