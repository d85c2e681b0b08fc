// The scene page in the program as a user runs it, from a bundle run by the browser program
// itself (no probe module) in a browser window: the page loads from the app's scene bundle in
// WebKitGTK on the private display, over its poster, and the UI hears its "ready", "tone" and
// "boom" and reads its timeline; at night it hears every switch and stays on itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes the first line with the prefix; the night test prints "hash " twice and so checks those
// lines with HasSubstr instead.
std::optional<velto::Value> line(const std::string& out, const std::string& prefix) {
  size_t at = out.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  size_t end = out.find('\n', at);
  auto parsed = velto::parseJSON(out.substr(at + prefix.size(), end - at - prefix.size()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Runs the program itself, not a probe, so the scene page is tested as users get it.
velto_tests::Outcome runWithDisplay(const fs::path& scratch, const std::string& bundle) {
  std::ofstream(scratch / "bundle.js") << bundle;
  std::map<std::string, std::string> env;
  if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  return velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch, env), scratch,
                                 std::chrono::seconds(60));
}

// Only the boom event schedules the report, 300 ms later, and the report is the only path to exit
// 0, so a page that never booms ends in the timer's exit 3; readies counts ready events so a
// second load shows as "ready 2".
constexpr const char* kSceneBundle = R"JS(
const M = NativeModules.VeltoMeadow;
let readies = 0;
const report = async () => {
  console.log('state ' + JSON.stringify(await M.debugState()));
  console.log('eval ' + JSON.stringify(await M.debugEval('return location.hash + " " + (6 * 7)')));
  console.log('throws ' + JSON.stringify(await M.debugEval('throw new Error("nope")')));
  __platform.exit(0);
};
AppRegistry.registerRunnable('main', ({ rootTag }) => {
  UIManager.createView(70, 'VeltoMeadow', rootTag, {
    style: { left: 0, top: 0, width: 320, height: 180 }, night: false, creeper: true,
    onReady: () => { readies += 1; console.log('ready ' + readies); },
    onTone: (e) => console.log('tone ' + e.nativeEvent.tone + ' ' + typeof e.nativeEvent.halo),
    onBoom: () => { console.log('boom'); setTimeout(report, 300); },
  });
  UIManager.setChildren(rootTag, [70]);
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Scene' });
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)JS";

TEST(UISceneProgram, TheProgramsScenePageLoadsFromTheSceneBundleAndTalksToTheUI) {
  // WebKitGTK needs a real display, so a missing or empty DISPLAY fails at once with a hint
  // instead of timing out.
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-scene-program-e2e");
  ASSERT_FALSE(scratch.empty());
  auto outcome = runWithDisplay(scratch, kSceneBundle);
  // The system log goes into the failure message because the page's own errors are not on the
  // program's output.
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << velto_tests::readFile(scratch / "system.log");
  // Exactly one load: "ready 1" is present and "ready 2" never appears.
  EXPECT_THAT(outcome.out, HasSubstr("ready 1\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("ready 2")));
  // The bundle prints typeof halo, so "number" proves each tone event carried a numeric halo.
  EXPECT_THAT(outcome.out, HasSubstr("tone dawn number\n"));
  EXPECT_THAT(outcome.out, HasSubstr("tone day number\n"));
  EXPECT_THAT(outcome.out, HasSubstr("boom\n"));

  auto state = line(outcome.out, "state ");
  ASSERT_TRUE(state && state->isObject()) << outcome.out;
  // Milliseconds since the view was made, in the order they happened; by day the poster decoded.
  for (const char* key : {"created", "firstFrame", "poster"}) EXPECT_TRUE((*state)[key].isNumber()) << key;
  // Times are measured from view creation, so the first frame cannot come before it.
  EXPECT_LE((*state)["created"].asDouble(), (*state)["firstFrame"].asDouble());
  EXPECT_FALSE(state->find("failed"));
  // By day the creeper plays no part.
  EXPECT_EQ(line(outcome.out, "eval "), velto::Value("#day 42"));
  auto thrown = line(outcome.out, "throws ");
  ASSERT_TRUE(thrown && thrown->isObject()) << outcome.out;
  // A throw in the page comes back as an object whose error string holds the thrown message.
  EXPECT_THAT((*thrown)["error"].asString(), HasSubstr("nope"));
  fs::remove_all(scratch);
}

// The first ready runs night(): it records the hash, wraps meadowNight to log each switch, flips
// night false then true, tries to leave the page, and finally sets creeper false, which reloads
// the page and gives the second ready that logs hash and state and exits.
constexpr const char* kNightBundle = R"JS(
const M = NativeModules.VeltoMeadow;
const settle = (ms) => new Promise((done) => setTimeout(done, ms));
let readies = 0;
const night = async () => {
  console.log('hash ' + JSON.stringify(await M.debugEval('return location.hash')));
  // Every later switch reaches the page through meadowNight; keep a note of each.
  await M.debugEval('const real = window.meadowNight; window.nights = [];' +
                    'window.meadowNight = (v) => { window.nights.push(v); real(v); }; return true');
  UIManager.updateView(80, 'VeltoMeadow', { night: false });
  await settle(200);
  UIManager.updateView(80, 'VeltoMeadow', { night: true });
  await settle(200);
  console.log('nights ' + JSON.stringify(await M.debugEval('return window.nights')));
  // Away from the page is refused, even to a file beside it; the page's own fragment may change.
  await M.debugEval('location.href = "posters.json"; return 1');
  await settle(500);
  console.log('still ' + JSON.stringify(await M.debugEval('location.hash = "#moved"; return location.href')));
  // Another variant loads the page afresh.
  UIManager.updateView(80, 'VeltoMeadow', { creeper: false });
};
AppRegistry.registerRunnable('main', ({ rootTag }) => {
  UIManager.createView(80, 'VeltoMeadow', rootTag, {
    style: { left: 0, top: 0, width: 320, height: 180 }, night: true, creeper: true,
    onReady: async () => {
      readies += 1;
      console.log('ready ' + readies);
      if (readies === 1) await night();
      else {
        console.log('hash ' + JSON.stringify(await M.debugEval('return location.hash')));
        console.log('state ' + JSON.stringify(await M.debugState()));
        __platform.exit(0);
      }
    },
  });
  UIManager.setChildren(rootTag, [80]);
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Night' });
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)JS";

TEST(UISceneProgram, AtNightTheProgramsPageHearsEverySwitchAndStaysOnItself) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-night-program-e2e");
  ASSERT_FALSE(scratch.empty());
  auto outcome = runWithDisplay(scratch, kNightBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The first load, at night with the creeper, must show the fragment "#night-creeper" immediately
  // after its ready.
  EXPECT_THAT(outcome.out, HasSubstr("ready 1\nhash \"#night-creeper\"\n"));
  // Both updates reach meadowNight in order, including the false that matches no change from the
  // view's start.
  EXPECT_THAT(outcome.out, HasSubstr("nights [false,true]\n"));
  auto still = line(outcome.out, "still ");
  ASSERT_TRUE(still && still->isString()) << outcome.out;
  // The href is still the bundle's own index.html as a file URL with only the fragment changed, so
  // the move to posters.json was refused while the hash change went through.
  EXPECT_THAT(still->asString(), ::testing::StartsWith("file://"));
  EXPECT_THAT(still->asString(), ::testing::EndsWith("/VeltoMeadow.bundle/Contents/Resources/index.html#moved"));
  // Turning the creeper off loads the page again, this time with the fragment "#night".
  EXPECT_THAT(outcome.out, HasSubstr("ready 2\nhash \"#night\"\n"));
  // At night no poster is shown, so none was decoded.
  auto state = line(outcome.out, "state ");
  ASSERT_TRUE(state && state->isObject()) << outcome.out;
  EXPECT_TRUE((*state)["firstFrame"].isNumber());
  EXPECT_FALSE(state->find("poster"));
  fs::remove_all(scratch);
}

}  // namespace
