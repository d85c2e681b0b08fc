// The native views in the program as a user runs it: a bundle run by the browser program itself
// (no probe module) opens a browser window, mounts every native view by name into its root view
// with each prop the views declare, and plays the user through the test instance's window
// actions: a right click and middle clicks on the areas that listen for them, and a press outside
// the area that hears presses elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/program_run.h"
#include "tests/ui_views_list.h"

namespace {

namespace fs = std::filesystem;
using velto_tests::replaced;
using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using UIViewsProgram = velto_tests::BundleTest;

const std::string kBundle = std::string(R"JS(
const dev = async (window, action) =>
  JSON.parse(await NativeModules.VeltoWindows.call('dev', '', JSON.stringify({ action, window })));
const FILE = '@FILE@';
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const events = [];
const on = (name) => (e) => { events.push(e.target + ' ' + name + ' ' + JSON.stringify(e.nativeEvent)); };
const heard = (text) => events.some((line) => line.startsWith(text));
const until = async (text) => { for (let i = 0; i < 100 && !heard(text); ++i) await wait(20); };
)JS") + velto_tests::kNativeViewsList + R"JS(
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  for (const [tag, name, props] of views) {
    if (!UIManager.hasViewManagerConfig(name)) console.log('unknown view ' + name);
    UIManager.createView(tag, name, rootTag, props);
  }
  UIManager.setChildren(rootTag, views.map((v) => v[0]));
  await wait(300);
  const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
  const window = listed.length > 0 ? listed[0].window : 0;
  console.log('window ' + (window > 0));
  console.log('liquid glass ' + NativeModules.VeltoGlassEffect.isLiquidGlass());
  console.log('dev drag ' + await NativeModules.VeltoFileDrop.devDrag('a', 'b', 1, 2, null));
  console.log('dev magnify ' + JSON.stringify(await NativeModules.VeltoMagnifyArea.devMagnify('a', 1, 2, [])));
  for (const [tag, x, y] of [[10, 70, 70], [11, 190, 70]])
    console.log('hit ' + tag + ' ' + (await dev(window, 'hit:' + x + ',' + y)));

  // A background instance's window isn't key until the app counts as active and a click lands:
  // the click lands in a clear part of the window, outside the area that hears outside presses.
  await dev(window, 'fakeAppActive:1');
  await dev(window, 'click:600,400');
  await until('14 onOutsidePress');
  await dev(window, 'click:70,70,right');
  await until('10 onContextMenu');
  // Option held (1 << 19) with the middle button.
  await dev(window, 'mouse:otherdown:70,70,1,524288');
  await dev(window, 'mouse:otherup:70,70,1,524288');
  await until('10 onMiddleClick');
  await dev(window, 'mouse:otherdown:190,70,1,524288');
  await dev(window, 'mouse:otherup:190,70,1,524288');
  await until('11 onMiddleClick');
  for (const line of events) console.log('event ' + line);
  __platform.exit(0);
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Views' });
)JS";

TEST_F(UIViewsProgram, TheProgramMountsEveryNativeViewSetsItsPropsAndHearsItsPresses) {
  fs::path file = scratch_ / "dragged.txt";
  std::ofstream(file) << "a file to drag";
  Outcome outcome = runBundle(VELTO_PROGRAM, replaced(kBundle, "@FILE@", file.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("window true\n"));
  EXPECT_THAT(out, Not(HasSubstr("unknown view")));
  EXPECT_THAT(outcome.err, Not(HasSubstr("view: prop '")));  // every prop converted
  EXPECT_THAT(out, HasSubstr("liquid glass false\n"));
  EXPECT_THAT(out, HasSubstr("dev drag debug builds only\n"));
  EXPECT_THAT(out, HasSubstr("dev magnify {\"error\":\"DEV builds only\"}\n"));
  EXPECT_THAT(out, Not(HasSubstr("timed out")));

  // The presses land on the areas themselves, in the root the bundle mounted them in.
  EXPECT_THAT(out, HasSubstr("hit 10 VeltoContextMenuArea < RCTRootContentView < "));
  EXPECT_THAT(out, HasSubstr("hit 11 VeltoFileDragView < RCTRootContentView < "));
  EXPECT_THAT(out, HasSubstr("event 14 onOutsidePress {\"timestamp\":"));
  EXPECT_THAT(out, HasSubstr("event 10 onContextMenu {}\n"));
  EXPECT_THAT(out, HasSubstr("event 10 onMiddleClick {\"shiftKey\":false,\"altKey\":true,\"metaKey\":false}\n"));
  EXPECT_THAT(out, HasSubstr("event 11 onMiddleClick {\"shiftKey\":false,\"altKey\":true,\"metaKey\":false}\n"));
}

}  // namespace
