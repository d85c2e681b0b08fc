// The field glow end to end, from a bundle run by the program with the views probe, which
// pictures it: driven by id through "VeltoFieldGlow", a band reaches exactly half-way, then a
// finish runs out and leaves nothing. (The scene page runs in the program itself:
// ui_scene_program_e2e_test.cpp.)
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
using velto_tests::replaced;
using ::testing::HasSubstr;
using ::testing::Not;

// Looks only at the first occurrence of the prefix and parses the rest of that line as JSON,
// giving nullopt if the prefix is missing or the text does not parse; on a last line with no
// newline, end is npos and substr simply reads to the end of the output.
std::optional<velto::Value> line(const std::string& out, const std::string& prefix) {
  size_t at = out.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  size_t end = out.find('\n', at);
  auto parsed = velto::parseJSON(out.substr(at + prefix.size(), end - at - prefix.size()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Reads the whole file as raw bytes and hands them to the PNG decoder, so the caller tests the
// result rather than the stream.
appkit::CGImageRef readPNG(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return appkit::CGImage::fromPNG(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Writes the bundle as bundle.js in the scratch directory, then runs the views probe with a
// 60-second limit; DISPLAY and XAUTHORITY are passed on only when they are set, so the run reaches
// the same X display as the test.
velto_tests::Outcome runWithDisplay(const fs::path& scratch, const std::string& bundle) {
  std::ofstream(scratch / "bundle.js") << bundle;
  std::map<std::string, std::string> env;
  if (const char* display = std::getenv("DISPLAY")) env["DISPLAY"] = display;
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  return velto_tests::runProgram(VELTO_UI_VIEWS_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch, env), scratch,
                                 std::chrono::seconds(60));
}

// The bundle makes view 60 at 200 by 20 points, fills it half-way without animation, then finishes
// it and logs the probe's picture at three moments; its own 20-second timer exits with status 3,
// so a hang fails the status check well before the 60-second run limit.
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
  // @OUT@ becomes the scratch path, so the PNGs land where the test reads them back.
  auto outcome = runWithDisplay(scratch, replaced(kGlowBundle, "@OUT@", scratch.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Standard error must carry no complaint about a view prop, which would mean the glow's props
  // did not take.
  EXPECT_THAT(outcome.err, Not(HasSubstr("view: prop '")));

  auto half = line(outcome.out, "half ");
  ASSERT_TRUE(half && half->isObject()) << outcome.out;
  EXPECT_EQ((*half)["filled"], velto::Value(0.5));
  EXPECT_EQ((*half)["running"], velto::Value(velto::Value::Array{}));  // still moves: nothing animates
  // Two pixels a point: opaque blue over the first 100 points, nothing past them.
  auto image = readPNG(scratch / "half.png");
  ASSERT_TRUE(image);
  // 200 points at two pixels a point is 400 pixels wide; row 20 is the middle of the 40-pixel-high
  // picture.
  ASSERT_EQ(image->width(), 400u);
  // Pixels 0 to 199 are the filled half (0.5 × 400), so 20, 100 and 199 must be opaque blue and
  // 200 onward clear.
  for (uint32_t x : {20u, 100u, 199u}) {
    const uint8_t* p = image->pixel(x, 20);
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 255})) << x;
  }
  for (uint32_t x : {200u, 300u, 399u}) EXPECT_EQ(image->pixel(x, 20)[3], 0) << x;
  EXPECT_EQ(image->pixel(0, 0)[3], 0);  // the rounded corner

  auto finishing = line(outcome.out, "finishing ");
  ASSERT_TRUE(finishing) << outcome.out;
  // Thirty milliseconds into the finish, each of filled, opacity and comet must still be listed as
  // running.
  for (const char* key : {"filled", "opacity", "comet"})
    EXPECT_THAT((*finishing)["running"].asArray(), ::testing::Contains(velto::Value(key))) << key;
  auto finished = line(outcome.out, "finished ");
  ASSERT_TRUE(finished) << outcome.out;
  // After 1200 more milliseconds nothing runs, and every pixel must be fully transparent.
  EXPECT_EQ((*finished)["running"], velto::Value(velto::Value::Array{}));
  auto gone = readPNG(scratch / "finished.png");
  ASSERT_TRUE(gone);
  // In RGBA data every fourth byte from index 3 is an alpha value.
  for (size_t i = 3; i < gone->pixels().size(); i += 4) ASSERT_EQ(gone->pixels()[i], 0) << i;
  // A failed ASSERT returns before this point, so the scratch directory is kept for inspection
  // when the test fails.
  fs::remove_all(scratch);
}

}  // namespace
