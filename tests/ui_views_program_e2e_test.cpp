// The native views in the program as a user runs it: a bundle run by the browser program itself
// (no probe module) opens a browser window, mounts every native view by name into its root view
// with each prop the views declare, and plays the user through the test instance's window
// actions: a right click and middle clicks on the areas that listen for them, and a press outside
// the area that hears presses elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using UIViewsProgram = velto_tests::BundleTest;

constexpr const char* kBundle = R"JS(
const dev = async (window, action) =>
  JSON.parse(await NativeModules.VeltoWindows.call('dev', '', JSON.stringify({ action, window })));
const FILE = '@FILE@';
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const events = [];
const on = (name) => (e) => { events.push(e.target + ' ' + name + ' ' + JSON.stringify(e.nativeEvent)); };
const heard = (text) => events.some((line) => line.startsWith(text));
const until = async (text) => { for (let i = 0; i < 100 && !heard(text); ++i) await wait(20); };
const at = (left, top, width, height) => ({ left, top, width, height });
const views = [
  [10, 'VeltoContextMenuArea', { style: at(20, 20, 100, 100), middleClicks: true, captureDescendants: true,
                                  onContextMenu: on('onContextMenu'), onMiddleClick: on('onMiddleClick') }],
  [11, 'VeltoFileDrag', { style: at(140, 20, 100, 100), path: FILE, onMiddleClick: on('onMiddleClick') }],
  [12, 'VeltoFileDrop', { style: at(260, 20, 100, 100), accepts: 'links', enabled: true,
                          onDropUpdate: on('onDropUpdate') }],
  [13, 'VeltoMagnifyArea', { style: at(380, 20, 100, 100), enabled: true, onMagnify: on('onMagnify') }],
  [14, 'VeltoOutsidePressArea', { style: at(500, 20, 100, 100), onOutsidePress: on('onOutsidePress') }],
  [15, 'VeltoWheelArea', { style: at(620, 20, 100, 100), onStep: on('onStep') }],
  [16, 'VeltoWindowProfile', { style: at(740, 20, 1, 1), profile: '', neighbours: [], selection: 'start',
                               switchId: 1, onSwapped: on('onSwapped') }],
  [20, 'VeltoActivitySpinner', { style: at(20, 140, 40, 40) }],
  [21, 'VeltoBreathe', { style: at(80, 140, 40, 40), running: true, cycleMs: 2000, opacityRange: [0.4, 1],
                         scaleRange: [0.9, 1.1] }],
  [22, 'VeltoFadeLabel', { style: at(140, 140, 120, 24), text: 'A label too long to fit its view', fontSize: 15,
                           weight: 'semibold', fontFamily: 'DejaVu Sans', color: '#202040', fadeWidth: 30,
                           strikethrough: false }],
  [23, 'VeltoEdgeFadeMask', { style: at(280, 140, 100, 40), fadeWidth: 40, floor: 0.3, onset: 20 }],
  [24, 'VeltoSymbol', { style: at(400, 140, 24, 24), name: 'folder', size: 16, weight: 'medium',
                        color: '#3050ff', centresInk: true }],
  [25, 'VeltoFolderIcon', { style: at(440, 140, 80, 80), open: true, stroke: '#443aff', face: '#f4f3ff',
                            insideTop: '#bfbcff', insideBottom: '#8781ff' }],
  [26, 'VeltoSurface', { style: at(540, 140, 120, 60), fill: '#ffffff', fillColors: ['#ff8040', '#4080ff'],
                         fillStops: [0, 1], fade: [1, 1, 0.2], fadeStops: [0, 0.6, 1], cornerRadius: 12,
                         borderColor: '#000000', borderWidth: 2, borderColors: ['#ffffff', '#202020'],
                         surfaceShadowColor: '#000000', surfaceShadowOpacity: 0.4, surfaceShadowRadius: 6,
                         surfaceShadowOffset: [0, 3] }],
  [27, 'VeltoGlassEffect', { style: at(680, 140, 80, 40), cornerRadius: 12, tint: '#ffffff40', glassStyle: 'clear',
                             dark: true }],
  [28, 'VeltoGlassGroup', { style: at(780, 140, 100, 60), strength: 0.5 }],
  [29, 'VeltoPopoverBubble', { style: at(20, 240, 200, 100), material: 'menu', dark: false, cornerRadius: 10,
                               arrowEdge: 'top', arrowX: 100, arrowWidth: 20, arrowHeight: 9, tint: '#ffffff20',
                               edgeColor: '#00000030', edgeWidth: 1, bubbleShadowOpacity: 0.3,
                               bubbleShadowRadius: 8, bubbleShadowOffsetY: 2, glass: true }],
  [30, 'VeltoVisualEffect', { style: at(240, 240, 100, 60), material: 'sidebar', blendingMode: 'behindWindow',
                              cornerRadius: 8 }],
];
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

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
  return text;
}

TEST_F(UIViewsProgram, TheProgramMountsEveryNativeViewSetsItsPropsAndHearsItsPresses) {
  fs::path file = scratch_ / "dragged.txt";
  std::ofstream(file) << "a file to drag";
  Outcome outcome = runBundle(VELTO_PROGRAM, replaced(kBundle, "@FILE@", file.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  std::cout << out;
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
