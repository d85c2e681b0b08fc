// Menus end to end on the program with a probe that types (menus_probe.cpp): a bundle pushes the
// menu state, a key equivalent typed at the keyboard reaches it as "onCommand" with the command
// id, a rebinding pushed in the state changes what the key does, and while a private window is
// open the menu bar and the open menus are refused to remote operation; a page shared in a
// background instance is logged without its query. In a text field, the Edit menu's undo takes
// back typing and a paste nothing can take is told to the UI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-menus");
    ASSERT_FALSE(scratch_.empty());
  }
  void TearDown() override { fs::remove_all(scratch_); }
  fs::path scratch_;
};

TEST_F(Menus, KeyEquivalentsReachTheUIRebindingsChangeThemAndPrivateWindowsRefuseRemoteMenus) {
  std::ofstream(scratch_ / "bundle.js") << R"(
    const M = NativeModules.VeltoMenus;
    const A = NativeModules.VeltoAppWindows;
    const P = NativeModules.VeltoMenusProbe;
    const pause = (ms) => new Promise((done) => setTimeout(done, ms));
    const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
    const commands = [];
    new NativeEventEmitter(M).addListener('onCommand', (e) => commands.push(e));
    const refusals = [];
    new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', (e) => {
      if (e.type === 'pasteRefused') refusals.push(e.reason + (e.responder ? ' ' + e.responder : ''));
    });
    const take = () => commands.splice(0).map((e) => e.command + (e.arg === null ? '' : ':' + e.arg)).join(',');
    const press = async (key, mods) => { await P.press(key, mods); await pause(100); };
    setTimeout(() => fail('timed out'), 25000);
    AppRegistry.registerRunnable('main', () => {});
    (async () => {
      A.openWindow('w1', { kind: 'browser', title: 'First' });
      await pause(900);
      await M.setMenuState({ checked: ['setAppearance:dark'], profiles: [{ id: 'p', title: 'Personal', current: true }] });
      await press('t', ['command']);
      await press('3', ['command']);
      console.log('window ' + commands[0].windowId);
      console.log('defaults ' + take());
      await M.setMenuState({ shortcuts: { toggleSidebar: [['k', 'command']], newTab: [['y', 'option', 'command']] } });
      await press('k', ['command']);
      await press('s', ['command']);
      await press('t', ['command']);
      await press('y', ['option', 'command']);
      console.log('rebound ' + take());
      const shortcuts = await M.menuShortcuts();
      const sidebar = shortcuts.find((s) => s.id === 'toggleSidebar');
      console.log('listed ' + sidebar.title + ' in ' + sidebar.path.join(' > '));
      const bar = await M.menuBar();
      console.log('bar ' + bar.map((r) => r.title).slice(1).join('|'));
      await NativeModules.VeltoApp.share('https://example.com/path?token=secret#frag', 'Example', 'w1', null);
      console.log('shared');
      console.log('field ' + (await P.focusField('w1')));
      for (const key of ['w', 'e', 'a']) await press(key, []);
      await press('z', ['command']);
      console.log('undone ' + (await P.fieldText()));
      await press('z', ['shift', 'command']);
      console.log('redone ' + (await P.fieldText()));
      await press('v', ['shift', 'command']);
      await pause(200);
      console.log('paste ' + refusals.join(','));
      console.log('typed commands ' + take());
      A.openWindow('p1', { kind: 'browser', incognito: true, title: 'Private' });
      await pause(900);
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
      await pause(600);
      console.log('after close ' + (await M.menuBar()).length);
      __platform.exit(0);
    })().catch((e) => fail('run ' + (e.code || e) + ' ' + e.message));
  )";
  auto env = velto_tests::BackgroundInstanceEnv(scratch_);
  velto_tests::Outcome outcome =
      velto_tests::waitForProgram(velto_tests::startProgram(VELTO_MENUS_PROBE, {}, env, scratch_, "run"), scratch_, "run");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string refused = "refused: A private window is open, so the velto command doesn't use the menu bar until it closes.";
  EXPECT_NE(outcome.out.find("defaults newTab,selectTab:3\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("rebound toggleSidebar,newTab\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("listed Auto-Hide Tabs in View > Browser Layout\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("bar File|Edit|View|Tabs|Bookmarks|History|Extensions|Window|Help\n"), std::string::npos)
      << outcome.out;
  for (const char* name : {"bar ", "open ", "dismiss "})
    EXPECT_NE(outcome.out.find(name + refused + "\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("after close 10\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("field true\nundone we\nredone wea\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("paste refused NSTextView\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("typed commands \n"), std::string::npos) << "edits in a field are no commands\n" << outcome.out;
  // The share sheet of a background instance is one line of its log, without the link's query.
  std::string log = velto_tests::readFile(scratch_ / "data" / "activation.log");
  EXPECT_NE(log.find(" share sheet (not shown): url=https://example.com/path title=\"Example\" window=#"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("frag"), std::string::npos) << log;
}

}  // namespace
