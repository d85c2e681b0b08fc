// The UI's windows end to end, on the program with a probe that plays the user and the desktop
// (app_windows_probe.cpp): a bundle opens, places, zooms, full-screens and closes a window through
// VeltoAppWindows and hears each "onWindowEvent" in order, a click on the close button reaching it
// as "closeRequest"; a link a second launch hands over opens in the Riredo window, which comes in
// front of the browser's others; and on the private display (scripts/with-display) another client's press of the
// Riredo window's hot key shows the Riredo window while the browser is in the background.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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

// What every bundle here shares: the modules, a pause, a wait on a test and a failing exit.
constexpr const char* kPrelude = R"(
  const A = NativeModules.VeltoAppWindows;
  const P = NativeModules.VeltoAppWindowsProbe;
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const until = async (test, what) => {
    for (let i = 0; i < 200; ++i) {
      if (test()) return;
      await pause(25);
    }
    fail('waited for ' + what);
  };
  const events = [];
  new NativeEventEmitter(A).addListener('onWindowEvent', (e) => events.push(e));
  const seen = (type, id) => events.some((e) => e.type === type && e.id === id);
  setTimeout(() => fail('timed out with ' + JSON.stringify(events)), 25000);
  AppRegistry.registerRunnable('main', () => {});
)";

class AppWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-app-windows");
    ASSERT_FALSE(scratch_.empty());
  }
  void TearDown() override { fs::remove_all(scratch_); }

  void writeBundle(const std::string& body) { std::ofstream(scratch_ / "bundle.js") << kPrelude << body; }
  std::map<std::string, std::string> env() { return velto_tests::BackgroundInstanceEnv(scratch_); }
  pid_t start(const std::map<std::string, std::string>& variables, const std::vector<std::string>& links,
              const std::string& name) {
    return velto_tests::startProgram(VELTO_APP_WINDOWS_PROBE, links, variables, scratch_, name);
  }
  // The first line of the program's output that matches, waiting up to 20 s for it.
  std::smatch awaitLine(const std::string& name, const std::regex& pattern) {
    static std::string text;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      text = velto_tests::readFile(scratch_ / (name + ".out"));
      std::smatch match;
      if (std::regex_search(text, match, pattern)) return match;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  fs::path scratch_;
};

TEST_F(AppWindows, ABundleOpensPlacesZoomsFullScreensAndClosesAWindowHearingEachEventInOrder) {
  writeBundle(R"(
    const step = (what) => console.log(what + ' ' + JSON.stringify(events.splice(0).map(
        (e) => e.type + (e.on === undefined ? '' : ':' + e.on))));
    (async () => {
      A.openWindow('w1', { kind: 'browser', title: 'First' });
      await until(() => seen('focus', 'w1'), 'w1 focused');
      await pause(400);
      step('opened');
      const placed = await A.setWindowFrame('w1', { x: 120, y: 80, width: 900, height: 640 });
      await until(() => seen('frame', 'w1'), 'the frame report');
      step('placed ' + JSON.stringify(placed.frame));
      const zoomed = await A.setWindowZoomed('w1', true);
      await until(() => seen('frame', 'w1'), 'the zoomed frame');
      step('zoomed ' + (zoomed.frame[2] > 900));
      const full = await A.setWindowFullScreen('w1', true);
      await pause(300);
      step('full ' + full.fullScreen);
      const back = await A.setWindowFullScreen('w1', false);
      await pause(300);
      step('windowed ' + back.fullScreen);
      const open = await P.pressClose('w1');
      await until(() => seen('closeRequest', 'w1'), 'the close request');
      step('asked, open ' + open);
      A.closeWindow('w1');
      await pause(300);
      step('closed ' + JSON.stringify(await A.windowIds()));
      __platform.exit(0);
    })().catch((e) => fail('run ' + (e.code || e)));
  )");
  velto_tests::Outcome outcome = velto_tests::waitForProgram(start(env(), {}, "run"), scratch_, "run");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Opening reports the first frame and then the key window; each change reports a frame; full
  // screen says so on entering and leaving (with the display), each edge twice: when it starts and
  // when the window has settled; the close button asks, and the UI's own close is no news.
  EXPECT_EQ(outcome.out,
            "opened [\"frame\",\"focus\"]\n"
            "placed [120,80,900,640] [\"frame\"]\n"
            "zoomed true [\"frame\"]\n"
            "full true [\"fullScreen:true\",\"fullScreen:true\",\"frame\"]\n"
            "windowed false [\"fullScreen:false\",\"fullScreen:false\",\"frame\"]\n"
            "asked, open true [\"closeRequest\"]\n"
            "closed [] []\n")
      << outcome.err;
}

TEST_F(AppWindows, ALinkASecondLaunchHandsOverOpensInTheRiredoWindowInFrontOfTheOthers) {
  writeBundle(R"(
    new NativeEventEmitter(NativeModules.VeltoShell).addListener('onOpenURLs', async (batch) => {
      // The user's setting: links from other apps open in the Riredo window, at the pointer,
      // returning to the app they came from.
      console.log('links ' + JSON.stringify(batch.urls) + ' back to ' + batch.returnTo);
      A.openWindow('riredo', { kind: 'small', pointer: { x: batch.pointer[0], y: batch.pointer[1] },
                               returnTo: batch.returnTo });
      let front = null;
      for (let i = 0; i < 80; ++i) {
        front = await P.front();
        if (front.order[0] === 'riredo') break;
        await pause(25);
      }
      console.log('after ' + JSON.stringify(front));
      __platform.exit(0);
    });
    (async () => {
      await P.linksInRiredo();
      A.openWindow('first', {});
      await until(() => seen('focus', 'first'), 'first focused');
      A.openWindow('second', {});
      await until(() => seen('focus', 'second'), 'second focused');
      const left = await P.leave();
      console.log('before ' + JSON.stringify(await P.front()) + ' left ' + left);
    })().catch((e) => fail('run ' + (e.code || e)));
  )");
  pid_t running = start(env(), {}, "running");
  ASSERT_FALSE(awaitLine("running", std::regex("before .*\n")).empty())
      << velto_tests::readFile(scratch_ / "running.out") << velto_tests::readFile(scratch_ / "running.err");
  velto_tests::Outcome second =
      velto_tests::waitForProgram(start(env(), {"https://link.test/a"}, "second"), scratch_, "second", 30s);
  EXPECT_EQ(second.status, 0) << second.err;
  velto_tests::Outcome outcome = velto_tests::waitForProgram(running, scratch_, "running");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The browser stays in the background (no key window); the Riredo window shows in front of the
  // browser's other windows, which keep their order.
  EXPECT_EQ(outcome.out,
            "before {\"order\":[\"second\",\"first\"],\"key\":null,\"active\":false} left true\n"
            "links [\"https://link.test/a\"] back to org.example.editor\n"
            "after {\"order\":[\"riredo\",\"second\",\"first\"],\"key\":null,\"active\":false}\n")
      << outcome.err;
}

TEST_F(AppWindows, TheHotKeyPressedInAnotherAppShowsTheRiredoWindow) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display) << "runs under scripts/with-display";
  writeBundle(R"(
    new NativeEventEmitter(NativeModules.VeltoShell).addListener('onAppEvent', async (e) => {
      if (e.type !== 'riredoVeltoGlobalShortcut') return;
      console.log('pressed');
      A.openWindow('riredo', { kind: 'small' });
      await until(() => seen('focus', 'riredo'), 'the Riredo window focused');
      console.log('shown ' + JSON.stringify(await P.front()));
      __platform.exit(0);
    });
    (async () => {
      A.openWindow('main', {});
      await until(() => seen('focus', 'main'), 'main focused');
      console.log('armed ' + JSON.stringify(await P.armHotKey()));
    })().catch((e) => fail('run ' + (e.code || e)));
  )");
  auto variables = env();
  variables.erase("VELTO_BACKGROUND");  // a background instance grabs no keys from other apps
  variables["DISPLAY"] = display;
  pid_t running = start(variables, {}, "hotkey");
  std::smatch armed = awaitLine("hotkey", std::regex(R"(armed \{"keyCode":(\d+),"modifiers":(\d+)\})"));
  ASSERT_FALSE(armed.empty()) << velto_tests::readFile(scratch_ / "hotkey.out")
                              << velto_tests::readFile(scratch_ / "hotkey.err");
  const std::string armedLine = armed[0].str();
  EXPECT_EQ(armed[2].str(), std::to_string(256 | 2048)) << "the menu item's Option-Command";

  // Another client presses Super-Alt and the key, as the keyboard of the app the user is in.
  Display* other = XOpenDisplay(display);
  ASSERT_TRUE(other);
  KeyCode key = static_cast<KeyCode>(std::stoi(armed[1].str()));
  KeyCode super = XKeysymToKeycode(other, XK_Super_L), alt = XKeysymToKeycode(other, XK_Alt_L);
  for (KeyCode code : {super, alt, key}) XTestFakeKeyEvent(other, code, True, CurrentTime);
  for (KeyCode code : {key, alt, super}) XTestFakeKeyEvent(other, code, False, CurrentTime);
  XSync(other, False);
  XCloseDisplay(other);

  velto_tests::Outcome outcome = velto_tests::waitForProgram(running, scratch_, "hotkey");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Shown in front and key while the other app stays the active one.
  EXPECT_EQ(outcome.out, armedLine + "\npressed\nshown {\"order\":[\"riredo\",\"main\"],\"key\":\"riredo\",\"active\":false}\n")
      << outcome.err;
}

}  // namespace
