// The field glow and the scene page end to end, each from a bundle run by the program (the views
// probe's window). The glow is driven by id through "VeltoFieldGlow" and pictured by the probe:
// a band that reaches exactly half-way, then a finish that runs out and leaves nothing. The scene
// page loads its page from the app's scene bundle in WebKitGTK on the private display, over its
// poster, and the UI hears its "ready", "tone" and "boom" and reads its timeline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/appkit/image.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
  return text;
}

std::optional<velto::Value> line(const std::string& out, const std::string& prefix) {
  size_t at = out.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  size_t end = out.find('\n', at);
  auto parsed = velto::parseJSON(out.substr(at + prefix.size(), end - at - prefix.size()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

appkit::CGImageRef readPNG(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return appkit::CGImage::fromPNG(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

velto_tests::Outcome runWithDisplay(const fs::path& scratch, const std::string& bundle) {
  std::ofstream(scratch / "bundle.js") << bundle;
  std::map<std::string, std::string> env;
  if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  return velto_tests::runProgram(VELTO_UI_VIEWS_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch, env), scratch,
                                 std::chrono::seconds(60));
}

constexpr const char* kGlowBundle = R"JS(
const glow = NativeModules.VeltoFieldGlow;
const probe = NativeModules.VeltoViewsProbe;
const settle = (ms) => new Promise((done) => setTimeout(done, ms));
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  UIManager.createView(60, 'VeltoFieldGlow', rootTag, {
    style: { left: 10, top: 10, width: 200, height: 20 }, glowId: 'address', radius: 4,
    look: { rgba: [0, 0, 255, 1], glow: [[0, 1], [1, 1]], tailCeiling: 1 } });
  UIManager.setChildren(rootTag, [60]);
  await settle(100);
  glow.show('address', [0, 0]);
  glow.progress('address', 0.5, true);
  await settle(100);
  console.log('half ' + JSON.stringify(await probe.glowPicture(60, '@OUT@/half.png')));
  glow.finish('address', false);
  await settle(30);
  console.log('finishing ' + JSON.stringify(await probe.glowPicture(60, '@OUT@/finishing.png')));
  await settle(1200);
  console.log('finished ' + JSON.stringify(await probe.glowPicture(60, '@OUT@/finished.png')));
  __platform.exit(0);
});
probe.openWindow('glow-window');
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
)JS";

TEST(UIScene, AFieldGlowFollowsItsIdInTheProgram) {
  fs::path scratch = velto_tests::MakeProgramScratch("velto-glow-e2e");
  ASSERT_FALSE(scratch.empty());
  auto outcome = runWithDisplay(scratch, replaced(kGlowBundle, "@OUT@", scratch.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.err, Not(HasSubstr("view: prop '")));

  auto half = line(outcome.out, "half ");
  ASSERT_TRUE(half && half->isObject()) << outcome.out;
  EXPECT_EQ((*half)["filled"], velto::Value(0.5));
  EXPECT_EQ((*half)["running"], velto::Value(velto::Value::Array{}));  // still moves: nothing animates
  // Two pixels a point: opaque blue over the first 100 points, nothing past them.
  auto image = readPNG(scratch / "half.png");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 400u);
  for (uint32_t x : {20u, 100u, 199u}) {
    const uint8_t* p = image->pixel(x, 20);
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 255})) << x;
  }
  for (uint32_t x : {200u, 300u, 399u}) EXPECT_EQ(image->pixel(x, 20)[3], 0) << x;
  EXPECT_EQ(image->pixel(0, 0)[3], 0);  // the rounded corner

  auto finishing = line(outcome.out, "finishing ");
  ASSERT_TRUE(finishing) << outcome.out;
  for (const char* key : {"filled", "opacity", "comet"})
    EXPECT_THAT((*finishing)["running"].asArray(), ::testing::Contains(velto::Value(key))) << key;
  auto finished = line(outcome.out, "finished ");
  ASSERT_TRUE(finished) << outcome.out;
  EXPECT_EQ((*finished)["running"], velto::Value(velto::Value::Array{}));
  auto gone = readPNG(scratch / "finished.png");
  ASSERT_TRUE(gone);
  for (size_t i = 3; i < gone->pixels().size(); i += 4) ASSERT_EQ(gone->pixels()[i], 0) << i;
  fs::remove_all(scratch);
}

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
NativeModules.VeltoViewsProbe.openWindow('scene-window');
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)JS";

TEST(UIScene, TheScenePageLoadsFromTheSceneBundleAndTalksToTheUI) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-scene-e2e");
  ASSERT_FALSE(scratch.empty());
  auto outcome = runWithDisplay(scratch, kSceneBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err << velto_tests::readFile(scratch / "system.log");
  EXPECT_THAT(outcome.out, HasSubstr("ready 1\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("ready 2")));
  EXPECT_THAT(outcome.out, HasSubstr("tone dawn number\n"));
  EXPECT_THAT(outcome.out, HasSubstr("tone day number\n"));
  EXPECT_THAT(outcome.out, HasSubstr("boom\n"));

  auto state = line(outcome.out, "state ");
  ASSERT_TRUE(state && state->isObject()) << outcome.out;
  // Milliseconds since the view was made, in the order they happened; by day the poster decoded.
  for (const char* key : {"created", "firstFrame", "poster"}) EXPECT_TRUE((*state)[key].isNumber()) << key;
  EXPECT_LE((*state)["created"].asDouble(), (*state)["firstFrame"].asDouble());
  EXPECT_FALSE(state->find("failed"));
  // By day the creeper plays no part.
  EXPECT_EQ(line(outcome.out, "eval "), velto::Value("#day 42"));
  auto thrown = line(outcome.out, "throws ");
  ASSERT_TRUE(thrown && thrown->isObject()) << outcome.out;
  EXPECT_THAT((*thrown)["error"].asString(), HasSubstr("nope"));
  fs::remove_all(scratch);
}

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
NativeModules.VeltoViewsProbe.openWindow('night-window');
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)JS";

TEST(UIScene, AtNightThePageHearsEverySwitchAndStaysOnItself) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  fs::path scratch = velto_tests::MakeProgramScratch("velto-night-e2e");
  ASSERT_FALSE(scratch.empty());
  auto outcome = runWithDisplay(scratch, kNightBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("ready 1\nhash \"#night-creeper\"\n"));
  EXPECT_THAT(outcome.out, HasSubstr("nights [false,true]\n"));
  auto still = line(outcome.out, "still ");
  ASSERT_TRUE(still && still->isString()) << outcome.out;
  EXPECT_THAT(still->asString(), ::testing::StartsWith("file://"));
  EXPECT_THAT(still->asString(), ::testing::EndsWith("/VeltoMeadow.bundle/Contents/Resources/index.html#moved"));
  EXPECT_THAT(outcome.out, HasSubstr("ready 2\nhash \"#night\"\n"));
  // At night no poster is shown, so none was decoded.
  auto state = line(outcome.out, "state ");
  ASSERT_TRUE(state && state->isObject()) << outcome.out;
  EXPECT_TRUE((*state)["firstFrame"].isNumber());
  EXPECT_FALSE(state->find("poster"));
  fs::remove_all(scratch);
}

}  // namespace
