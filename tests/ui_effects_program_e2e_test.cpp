// The visual effects in the program as a user runs it: a bundle run by the browser program itself
// (no probe module) opens a browser window, mounts the window backdrop, the power-up glow with its
// halo and the theme swatch by name, lets them draw, and asks "VeltoAreaLight" for pictures of
// every effect view. The pictures stay in "ui_effects_program_pngs" beside the test. The backdrop's
// pixels are checked against its gradient, the glow's and the halo's against what their formulas
// leave empty whatever the frame. The intro music and the field glow are asked for by the UI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/json.h"
#include "effects/oklab.h"
#include "platform/appkit/image.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using velto_tests::replaced;
using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

class UIEffectsProgram : public velto_tests::BundleTest {
 protected:
  Outcome run(const std::string& source) { return runBundle(VELTO_PROGRAM, source); }
};

constexpr const char* kBundle = R"JS(
const OUT = '@OUT@';
const at = (left, top, width, height) => ({ left, top, width, height });
const views = [
  [40, 'VeltoWindowBackdrop', { style: at(0, 0, 200, 100), colors: ['#ff0000', 'no colour', '#0000ff'],
                                grainOpacity: 0, angle: 180, vibrancy: false, tintColor: '#336699' }],
  [41, 'VeltoPowerUp', { style: at(220, 0, 300, 200), palette: ['blue'], speed: 1.25, origin: 0.3,
                         cornerRadius: 12, haloFrame: [60, 60, 180, 60] }],
  [42, 'VeltoThemeSwatch', { style: at(540, 0, 40, 40), colors: [1, 0, 0, 1, 0, 0, 1, 1], grain: 0.5,
                             texture: 'sand', padLightness: 0.5, angle: 90 }],
];
const settle = (ms) => new Promise((done) => setTimeout(done, ms));
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  for (const [tag, name, props] of views) {
    if (!UIManager.hasViewManagerConfig(name)) console.log('unknown view ' + name);
    UIManager.createView(tag, name, rootTag, props);
  }
  UIManager.setChildren(rootTag, views.map((v) => v[0]));
  await NativeModules.VeltoWindowBackdrop.holdKeyLook(true);
  await settle(400);
  const listed = JSON.parse(await NativeModules.VeltoWindows.call('list', '', '{}'));
  console.log('window ' + (listed.length > 0 && listed[0].window > 0));
  const records = await NativeModules.VeltoAreaLight.debugSnapshot(OUT);
  for (const r of records) console.log('snapshot ' + JSON.stringify(r));
  await NativeModules.VeltoApp.playIntroMusic({ end: 1e300, letterCount: 9.9 }, true);
  await NativeModules.VeltoApp.stopIntroMusic(0.1);
  console.log('music asked');
  const glow = NativeModules.VeltoFieldGlow;
  glow.show('field', [100]);
  glow.progress('field', 0.5, false);
  glow.pulse('field', 900, 0.4);
  glow.finish('field', false);
  glow.reset('field');
  console.log('field glow commands ' + ['show', 'progress', 'pulse', 'finish', 'reset'].map((f) => typeof glow[f]).join(','));
  __platform.exit(0);
});
NativeModules.VeltoAppWindows.openWindow('main', { kind: 'browser', title: 'Effects' });
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)JS";

appkit::CGImageRef readPNG(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return appkit::CGImage::fromPNG(bytes);
}

TEST_F(UIEffectsProgram, TheProgramsEffectViewsDrawAndArePicturedByTheirFormulas) {
  fs::path pngs = fs::absolute("ui_effects_program_pngs");
  fs::remove_all(pngs);
  Outcome outcome = run(replaced(kBundle, "@OUT@", pngs.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("window true\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("unknown view")));
  EXPECT_THAT(outcome.err, Not(HasSubstr("view: prop '")));
  EXPECT_THAT(outcome.out, HasSubstr("music asked\n"));
  EXPECT_THAT(outcome.out, HasSubstr("field glow commands function,function,function,function,function\n"));

  std::map<std::string, velto::Value> records;
  for (size_t at = 0; (at = outcome.out.find("snapshot ", at)) != std::string::npos;) {
    size_t end = outcome.out.find('\n', at);
    auto record = velto::parseJSON(outcome.out.substr(at + 9, end - at - 9));
    ASSERT_TRUE(record) << outcome.out;
    records[(*record)["class"].asString()] = *record;
    at = end;
  }
  ASSERT_EQ(records.size(), 3u) << outcome.out;
  for (const auto& [name, record] : records) {
    EXPECT_EQ(record["ok"], velto::Value(true)) << name;
    EXPECT_TRUE(fs::exists(record["file"].asString())) << name;
  }
  // The halo reaches past its glow by the glow's margin, wherever the browser window puts its root.
  ASSERT_TRUE(records["HaloView"]["frame"].isArray() && records["PowerUpView"]["frame"].isArray()) << outcome.out;
  const velto::Value::Array halo_frame = records["HaloView"]["frame"].asArray();
  const velto::Value::Array glow_frame = records["PowerUpView"]["frame"].asArray();
  ASSERT_EQ(halo_frame.size(), 4u);
  ASSERT_EQ(glow_frame.size(), 4u);
  EXPECT_EQ(halo_frame[0].asDouble() - glow_frame[0].asDouble(), 10.0);
  EXPECT_EQ(halo_frame[1].asDouble() - glow_frame[1].asDouble(), 10.0);
  EXPECT_EQ(halo_frame[2].asDouble(), 280.0);
  EXPECT_EQ(halo_frame[3].asDouble(), 160.0);

  // The backdrop: red at the top edge, blue at the bottom, the OKLab mix between, no grain.
  auto backdrop = readPNG(records["WindowBackdropView"]["file"].asString());
  ASSERT_TRUE(backdrop);
  uint32_t w = backdrop->width(), h = backdrop->height();
  EXPECT_EQ(w, 2 * h);
  auto lab = [](float t) {
    effects::Float4 a = effects::oklab({1, 0, 0, 1}), b = effects::oklab({0, 0, 1, 1}), m;
    for (int k = 0; k < 4; ++k) m[k] = a[k] + (b[k] - a[k]) * t;
    return effects::srgb(m);
  };
  for (uint32_t y : {0u, h / 4, h / 2, h - 1}) {
    effects::Float4 expected = lab((y + 0.5f) / h);
    const uint8_t* p = backdrop->pixel(w / 3, y);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(p[k], std::lround(std::clamp(expected[k], 0.0f, 1.0f) * 255), 1) << "row " << y << " channel " << k;
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(backdrop->pixel(w - 1, y), backdrop->pixel(w - 1, y) + 4));
  }

  // The glow leaves its top fifth empty at every frame; the halo draws nothing in the middle of
  // its rectangle nor in the corners of its margin, however far its animation has gone.
  auto glow = readPNG(records["PowerUpView"]["file"].asString());
  ASSERT_TRUE(glow);
  for (uint32_t y = 0; y < glow->height() / 5; ++y)
    for (uint32_t x = 0; x < glow->width(); x += 7) ASSERT_EQ(glow->pixel(x, y)[3], 0) << x << "," << y;
  auto halo = readPNG(records["HaloView"]["file"].asString());
  ASSERT_TRUE(halo);
  EXPECT_EQ(halo->width(), 2 * 280u);
  EXPECT_EQ(halo->pixel(halo->width() / 2, halo->height() / 2)[3], 0);
  EXPECT_EQ(halo->pixel(0, 0)[3], 0);
  EXPECT_EQ(halo->pixel(halo->width() - 1, halo->height() - 1)[3], 0);
}

}  // namespace
