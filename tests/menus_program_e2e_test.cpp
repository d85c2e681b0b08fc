// Menus in the program as a user runs it: a bundle run by the browser program itself (no probe
// module) opens a browser window, pushes the menu state and plays the user at the keyboard through
// the test instance's window actions: a key equivalent reaches the UI as "onCommand" with the
// command id, a rebinding pushed in the state changes what the key does, and while a private
// window is open the menu bar and the open menus are refused to remote operation; a page shared in
// a background instance is logged without its query. In the UI's text field, the Edit menu takes
// undo and redo and a paste nothing can take is told to the UI. The bundle prints what it hears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "tests/program_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

using MenusProgram = velto_tests::BundleTest;

constexpr const char* kBundle = R"JS(
const M = NativeModules.VeltoMenus;
const A = NativeModules.VeltoAppWindows;
const FIELD = 30;
const SHIFT = 1 << 17, OPTION = 1 << 19, COMMAND = 1 << 20;
const commands = [];
new NativeEventEmitter(M).addListener('onCommand', (e) => commands.push(e));
const refusals = [];
new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', (e) => {
  if (e.type === 'pasteRefused') refusals.push(e.reason + (e.responder ? ' ' + e.responder : ''));
});
const windowEvents = [];
new NativeEventEmitter(A).addListener('onWindowEvent', (e) => windowEvents.push(e));
const take = () => commands.splice(0).map((e) => e.command + (e.arg === null ? '' : ':' + e.arg)).join(',');
setTimeout(() => fail('timed out'), 25000);
let window = 0;
const press = async (flags, key) => {
  const how = await dev(window, 'keys:' + flags + ':' + key);
  await pause(30);
  return how;
};
let started = false;
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  // Every browser window runs the UI; the first one plays the user.
  if (started) return;
  started = true;
  try {
    UIManager.createView(FIELD, 'RCTSinglelineTextInputView', rootTag, { style: { left: 20, top: 10, width: 300, height: 24 } });
    UIManager.setChildren(rootTag, [FIELD]);
    await until(async () => {
      const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
      window = listed.length > 0 ? listed[0].window : 0;
      return window > 0;
    }, 'the window');
    await dev(window, 'fakeAppActive:1');
    await dev(window, 'click:400,200');
    await until(() => windowEvents.some((e) => e.type === 'focus' && e.id === 'w1'), 'the window key');

    await M.setMenuState({ checked: ['setAppearance:dark'], profiles: [{ id: 'p', title: 'Personal', current: true }] });
    console.log('press ' + (await press(COMMAND, 't')));
    await press(COMMAND, '3');
    await until(() => commands.length >= 2, 'the commands');
    console.log('window ' + commands[0].windowId);
    console.log('defaults ' + take());
    await M.setMenuState({ shortcuts: { toggleSidebar: [['k', 'command']], newTab: [['y', 'option', 'command']] } });
    await press(COMMAND, 'k');
    await press(COMMAND, 's');
    await press(COMMAND, 't');
    await press(OPTION | COMMAND, 'y');
    await until(() => commands.length >= 2, 'the rebound commands');
    await pause(100);
    console.log('rebound ' + take());
    const shortcuts = await M.menuShortcuts();
    const sidebar = shortcuts.find((s) => s.id === 'toggleSidebar');
    console.log('listed ' + sidebar.title + ' in ' + sidebar.path.join(' > '));
    const bar = await M.menuBar();
    console.log('bar ' + bar.map((r) => r.title).slice(1).join('|'));
    await NativeModules.VeltoApp.share('https://example.com/path?token=secret#frag', 'Example', 'w1', null);
    console.log('shared');

    await dev(window, 'click:100,22');
    await until(async () => String(await dev(window, 'responder')).includes('RCTUITextField'), 'the field editing');
    await dev(window, 'type:wea');
    console.log('undo ' + (await press(COMMAND, 'z')));
    console.log('redo ' + (await press(SHIFT | COMMAND, 'z')));
    await press(SHIFT | COMMAND, 'v');
    await until(() => refusals.length > 0, 'the paste refusal');
    console.log('paste ' + refusals.join(','));
    console.log('typed commands ' + take());

    A.openWindow('p1', { kind: 'browser', incognito: true, title: 'Private' });
    await until(() => windowEvents.some((e) => e.type === 'frame' && e.id === 'p1'), 'the private window');
    await pause(300);
    for (const [name, call] of [['bar', () => M.menuBar()], ['open', () => M.openSurfaces()],
                                ['dismiss', () => M.dismissSurface('m1')]]) {
      try {
        await call();
        console.log(name + ' allowed');
      } catch (e) {
        console.log(name + ' ' + e.code + ': ' + e.message);
      }
    }
    A.closeWindow('p1');
    let after = [];
    await until(async () => {
      try {
        after = await M.menuBar();
        return true;
      } catch (e) {
        return false;
      }
    }, 'the menu bar after the private window');
    console.log('after close ' + after.length);
    __platform.exit(0);
  } catch (e) {
    fail('run ' + (e.code || e) + ' ' + e.message);
  }
});
A.openWindow('w1', { kind: 'browser', title: 'First' });
)JS";

TEST_F(MenusProgram, KeyEquivalentsReachTheUIRebindingsChangeThemAndPrivateWindowsRefuseRemoteMenus) {
  Outcome outcome = runBundle(VELTO_PROGRAM, std::string(velto_tests::kWindowActionsPrelude) + kBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string& out = outcome.out;
  EXPECT_THAT(out, HasSubstr("window w1\n"));
  EXPECT_THAT(out, HasSubstr("defaults newTab,selectTab:3\n"));
  // Command-K now opens the sidebar, Command-S does what it did, Command-T nothing, Option-Command-Y a tab.
  EXPECT_THAT(out, HasSubstr("rebound toggleSidebar,newTab\n"));
  EXPECT_THAT(out, HasSubstr("listed Auto-Hide Tabs in View > Browser Layout\n"));
  EXPECT_THAT(out, HasSubstr("bar File|Edit|View|Tabs|Bookmarks|History|Extensions|Window|Help\n"));
  const std::string refused = "refused: A private window is open, so the velto command doesn't use the menu bar until it closes.";
  for (const char* name : {"bar ", "open ", "dismiss "}) EXPECT_THAT(out, HasSubstr(name + refused + "\n"));
  EXPECT_THAT(out, HasSubstr("after close 10\n"));
  // In the field the Edit menu takes undo and redo, and a paste nothing can take is told to the UI.
  EXPECT_THAT(out, HasSubstr("undo mainMenu (first responder NSTextView < NSClipView < RCTUITextField"));
  EXPECT_THAT(out, HasSubstr("redo mainMenu (first responder NSTextView < NSClipView < RCTUITextField"));
  EXPECT_THAT(out, HasSubstr("paste refused NSTextView\n"));
  EXPECT_THAT(out, HasSubstr("typed commands \n")) << "edits in a field are no commands";
  EXPECT_THAT(out, Not(HasSubstr("failed")));
  // The share sheet of a background instance is one line of its log, without the link's query.
  std::string log = velto_tests::readFile(scratch_ / "data" / "activation.log");
  EXPECT_THAT(log, HasSubstr(" share sheet (not shown): url=https://example.com/path title=\"Example\" window=#"));
  EXPECT_THAT(log, Not(HasSubstr("secret")));
  EXPECT_THAT(log, Not(HasSubstr("frag")));
}

}  // namespace
