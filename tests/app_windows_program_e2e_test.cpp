// The UI's windows in the program as a user runs it: bundles run by the browser program itself (no
// probe module) drive VeltoAppWindows and play the user through the test instance's window
// actions. One opens, places, zooms, full-screens and closes a window and hears each
// "onWindowEvent" in order, a click on the close button reaching it as "closeRequest"; in another,
// with the user's setting pushed in the menu state, a link a second launch hands over opens in the
// Riredo window, which comes in front of the browser's others; and on the private display
// (scripts/with-display), with the browser hidden, another client's press of the Riredo window's
// hot key reaches the UI, which shows that window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/program_run.h"

// Last: Xlib defines plain names (None, Status ...) that other headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What every bundle here shares beside the window actions' prelude: the module, the window list,
// the windows in front and the window events heard.
constexpr const char* kPrelude = R"JS(
  const A = NativeModules.VeltoAppWindows;
  const windows = async () => JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
  // The browser's visible windows front to back, by title.
  const front = async (window) => JSON.parse(await dev(window, 'subroles')).map((w) => w.title);
  const events = [];
  new NativeEventEmitter(A).addListener('onWindowEvent', (e) => events.push(e));
  const seen = (type, id) => events.some((e) => e.type === type && e.id === id);
  setTimeout(() => fail('timed out with ' + JSON.stringify(events)), 25000);
  AppRegistry.registerRunnable('main', () => {});
)JS";

class AppWindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-app-windows-program");
    ASSERT_FALSE(scratch_.empty());
  }
  void TearDown() override { fs::remove_all(scratch_); }

  void writeBundle(const std::string& body) {
    std::ofstream(scratch_ / "bundle.js") << velto_tests::kWindowActionsPrelude << kPrelude << body;
  }
  std::map<std::string, std::string> env() { return velto_tests::BackgroundInstanceEnv(scratch_); }
  pid_t start(const std::map<std::string, std::string>& variables, const std::vector<std::string>& links,
              const std::string& name) {
    return velto_tests::startProgram(VELTO_PROGRAM, links, variables, scratch_, name);
  }
  // Whether the program's output holds the text, waiting up to 20 s for it.
  bool awaitText(const std::string& name, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      if (velto_tests::readFile(scratch_ / (name + ".out")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path scratch_;
};

TEST_F(AppWindowsProgram, ABundleOpensPlacesZoomsFullScreensAndClosesAWindowHearingEachEventInOrder) {
  writeBundle(R"JS(
    const step = (what) => console.log(what + ' ' + JSON.stringify(events.splice(0).map(
        (e) => e.type + (e.on === undefined ? '' : ':' + e.on))));
    (async () => {
      A.openWindow('w1', { kind: 'browser', title: 'First' });
      await until(() => seen('focus', 'w1'), 'w1 focused');
      await pause(400);
      step('opened');
      const window = (await windows())[0].window;
      const placed = await A.setWindowFrame('w1', { x: 120, y: 80, width: 900, height: 640 });
      await until(() => seen('frame', 'w1'), 'the frame report');
      step('placed ' + JSON.stringify(placed.frame));
      const zoomed = await A.setWindowZoomed('w1', true);
      await until(() => seen('frame', 'w1'), 'the zoomed frame');
      step('zoomed ' + (zoomed.frame[2] > 900));
      const full = await A.setWindowFullScreen('w1', true);
      await until(() => seen('frame', 'w1'), 'the full-screen frame');
      await pause(300);
      step('full ' + full.fullScreen);
      const back = await A.setWindowFullScreen('w1', false);
      await until(() => seen('frame', 'w1'), 'the windowed frame');
      await pause(300);
      step('windowed ' + back.fullScreen);
      console.log('close button ' + (await dev(window, 'close-button')));
      await until(() => seen('closeRequest', 'w1'), 'the close request');
      step('asked, open ' + (await windows()).some((w) => w.window === window && w.visible));
      A.closeWindow('w1');
      await until(async () => (await A.windowIds()).length === 0, 'the window closed');
      await pause(300);
      step('closed ' + JSON.stringify(await A.windowIds()));
      __platform.exit(0);
    })().catch((e) => fail('run ' + (e.code || e)));
  )JS");
  velto_tests::Outcome outcome = velto_tests::waitForProgram(start(env(), {}, "run"), scratch_, "run");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Opening reports the first frame and then the key window; each change reports a frame; full
  // screen says so on entering and leaving, each edge twice: when it starts and when the window has
  // settled; the close button asks, and the UI's own close is no news.
  EXPECT_EQ(outcome.out,
            "opened [\"frame\",\"focus\"]\n"
            "placed [120,80,900,640] [\"frame\"]\n"
            "zoomed true [\"frame\"]\n"
            "full true [\"fullScreen:true\",\"fullScreen:true\",\"frame\"]\n"
            "windowed false [\"fullScreen:false\",\"fullScreen:false\",\"frame\"]\n"
            "close button clicked\n"
            "asked, open true [\"closeRequest\"]\n"
            "closed [] []\n")
      << outcome.err;
}

TEST_F(AppWindowsProgram, ALinkASecondLaunchHandsOverOpensInTheRiredoWindowInFrontOfTheOthers) {
  writeBundle(R"JS(
    let first = 0;
    new NativeEventEmitter(NativeModules.VeltoShell).addListener('onOpenURLs', async (batch) => {
      // The user's setting: links from other apps open in the Riredo window, at the pointer.
      console.log('links ' + JSON.stringify(batch.urls));
      A.openWindow('riredo', { kind: 'small', title: 'Riredo', pointer: { x: batch.pointer[0], y: batch.pointer[1] },
                               returnTo: batch.returnTo });
      let order = [];
      for (let i = 0; i < 80; ++i) {
        order = await front(first);
        if (order[0] === 'Riredo') break;
        await pause(25);
      }
      console.log('after ' + JSON.stringify(order) + ' active ' + (await dev(first, 'fakeAppActive:0')));
      __platform.exit(0);
    });
    (async () => {
      await NativeModules.VeltoMenus.setMenuState({ linksOpenInRiredoVelto: true });
      A.openWindow('first', { title: 'First' });
      await until(() => seen('focus', 'first'), 'first focused');
      first = (await windows())[0].window;
      A.openWindow('second', { title: 'Second' });
      await until(() => seen('focus', 'second'), 'second focused');
      // The user is in another app: the browser isn't the active one.
      const active = await dev(first, 'fakeAppActive:0');
      console.log('before ' + JSON.stringify(await front(first)) + ' active ' + active);
    })().catch((e) => fail('run ' + (e.code || e)));
  )JS");
  pid_t running = start(env(), {}, "running");
  ASSERT_TRUE(awaitText("running", "before ")) << velto_tests::readFile(scratch_ / "running.out")
                                                << velto_tests::readFile(scratch_ / "running.err");
  velto_tests::Outcome second =
      velto_tests::waitForProgram(start(env(), {"https://link.test/a"}, "second"), scratch_, "second", 30s);
  EXPECT_EQ(second.status, 0) << second.err;
  velto_tests::Outcome outcome = velto_tests::waitForProgram(running, scratch_, "running");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The browser stays in the background; the Riredo window shows in front of the browser's other
  // windows, which keep their order.
  EXPECT_EQ(outcome.out,
            "before [\"Second\",\"First\"] active 0\n"
            "links [\"https://link.test/a\"]\n"
            "after [\"Riredo\",\"Second\",\"First\"] active 0\n")
      << outcome.err;
}

TEST_F(AppWindowsProgram, TheHotKeyPressedInAnotherAppShowsTheRiredoWindow) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display) << "runs under scripts/with-display";
  writeBundle(R"JS(
    new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', async (e) => {
      if (e.type !== 'riredoVeltoGlobalShortcut') return;
      console.log('pressed');
      A.openWindow('riredo', { kind: 'small', title: 'Riredo' });
      await until(() => seen('focus', 'riredo'), 'the Riredo window focused');
      const listed = await windows();
      console.log('shown ' + JSON.stringify(await front(listed[0].window)));
      __platform.exit(0);
    });
    (async () => {
      // The user's setting: the Riredo window's shortcut works from any app.
      await NativeModules.VeltoMenus.setMenuState({ riredoVeltoShortcutFromAnyApp: true });
      A.openWindow('main', { title: 'Main' });
      await until(() => seen('focus', 'main'), 'main focused');
      // The user hides the browser (Command-H) and goes on in another app.
      const window = (await windows())[0].window;
      console.log('hide ' + (await dev(window, 'keys:' + (1 << 20) + ':h')));
      console.log('armed');
    })().catch((e) => fail('run ' + (e.code || e)));
  )JS");
  auto variables = env();
  variables.erase("VELTO_BACKGROUND");  // a background instance grabs no keys from other apps
  variables["DISPLAY"] = display;
  pid_t running = start(variables, {}, "hotkey");
  ASSERT_TRUE(awaitText("hotkey", "armed\n")) << velto_tests::readFile(scratch_ / "hotkey.out")
                                               << velto_tests::readFile(scratch_ / "hotkey.err");

  // Another client presses Super-Alt-N (the menu item's Option-Command-N) as the keyboard of the
  // app the user is in, until the program has heard it (its grab follows the app's activity).
  Display* other = XOpenDisplay(display);
  ASSERT_TRUE(other);
  KeyCode key = XKeysymToKeycode(other, XK_n);
  KeyCode super = XKeysymToKeycode(other, XK_Super_L), alt = XKeysymToKeycode(other, XK_Alt_L);
  bool heard = false;
  for (int attempt = 0; attempt < 40 && !heard; ++attempt) {
    for (KeyCode code : {super, alt, key}) XTestFakeKeyEvent(other, code, True, CurrentTime);
    for (KeyCode code : {key, alt, super}) XTestFakeKeyEvent(other, code, False, CurrentTime);
    XSync(other, False);
    for (int i = 0; i < 25 && !heard; ++i) {
      heard = velto_tests::readFile(scratch_ / "hotkey.out").find("pressed\n") != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
  }
  XCloseDisplay(other);

  velto_tests::Outcome outcome = velto_tests::waitForProgram(running, scratch_, "hotkey");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("hide mainMenu (first responder )\narmed\npressed\nshown [\"Riredo\",\"Main\"]\n")) << outcome.err;
}

}  // namespace
