// The effect surface and its three views, rendered to pixels: the window backdrop's gradient and
// grain, the halo and the power-up glow at chosen frame times against values worked out by hand
// from their formulas, the pipeline cache and its failure, snapshots, the live list, and the
// early backdrop's two looks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "effects/early_backdrop.h"
#include "effects/effects_host.h"
#include "effects/halo.h"
#include "effects/power_up.h"
#include "effects/window_backdrop.h"
#include "platform/appkit/image.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"

namespace effects {
namespace {

namespace fs = std::filesystem;

class EffectViews : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    window->makeKeyAndOrderFront(nullptr);
    folder = fs::temp_directory_path() / ("velto-effects-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    window->close();
    window.reset();
    fs::remove_all(folder);
    VirtualTimeTest::TearDown();
  }
  appkit::WindowRef window;
  fs::path folder;
};

const uint8_t* at(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  return &pixels[(size_t(y) * width + x) * 4];
}

// A surface whose source doesn't compile.
class BrokenSurface : public MetalSurface {
 public:
  explicit BrokenSurface(std::shared_ptr<modules::AppContext>) : MetalSurface(MetalSurface::runtimeClass(), nullptr) {}
  const char* typeName() const override { return "BrokenSurface"; }
  const char* shaderSource() const override { return "fragment float4 brokenFragment(FullscreenOut in {"; }
  const char* fragmentName() const override { return "brokenFragment"; }
};

TEST_F(EffectViews, TheBackdropDrawsItsOKLabGradientAndItsGrain) {
  auto view = MetalSurface::make<WindowBackdropView>();
  view->setColors({"#ff0000", "not a colour", "#0000ff"});
  view->uniforms.grainOpacity = 0;
  view->uniforms.viewSize[0] = 64;
  view->uniforms.viewSize[1] = 64;
  FragmentBytes bytes;
  bytes.set(0, view->uniforms);
  auto pixels = MetalSurface::render(*view->pipeline, bytes, 64, 64);
  // First colour at the top edge, last at the bottom (direction (0, 1)), the middle an OKLab mix.
  const uint8_t* top = at(pixels, 64, 32, 0);
  const uint8_t* bottom = at(pixels, 64, 32, 63);
  EXPECT_GE(top[0], 250);
  EXPECT_LE(top[2], 20);
  EXPECT_LE(bottom[0], 10);
  EXPECT_GE(bottom[2], 250);
  Float4 a = oklab({1, 0, 0, 1}), b = oklab({0, 0, 1, 1}), mid;
  float t = 32.5f / 64;
  for (int k = 0; k < 4; ++k) mid[k] = a[k] + (b[k] - a[k]) * t;
  Float4 expected = srgb(mid);
  const uint8_t* middle = at(pixels, 64, 10, 32);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(middle[k], std::lround(std::clamp(expected[k], 0.0f, 1.0f) * 255), 1) << k;
  EXPECT_GT(middle[0], 127);  // an sRGB mix would halve red; OKLab keeps it brighter
  EXPECT_EQ(middle[3], 255);

  // An angle of 90 puts the first colour at the left; grain 1 multiplies by each cell's hash.
  view->setAngle(90);
  view->uniforms.grainOpacity = 1;
  view->uniforms.grainScale = 0.1f;  // behaves as 0.25
  bytes.set(0, view->uniforms);
  pixels = MetalSurface::render(*view->pipeline, bytes, 64, 64);
  EXPECT_GE(at(pixels, 64, 0, 32)[0], at(pixels, 64, 63, 32)[0]);
  int distinct = 0;
  for (int x = 1; x < 64; ++x) distinct += at(pixels, 64, x, 5)[0] != at(pixels, 64, x - 1, 5)[0];
  EXPECT_GT(distinct, 40);  // cells of a quarter point: nearly every pixel its own hash

  // Colours that don't parse change nothing; eight digits carry their alpha.
  BackdropUniforms before = view->uniforms;
  view->setColors({"nope", "#12"});
  EXPECT_EQ(std::memcmp(&before, &view->uniforms, sizeof before), 0);
  view->setColors({"#00ff0080"});
  EXPECT_NEAR(view->uniforms.labA[3], 128 / 255.0, 1e-6);
  EXPECT_EQ(view->uniforms.labA, view->uniforms.labB);
}

TEST_F(EffectViews, TheHaloRunsItsArcsAndFadesOnItsFrameClock) {
  auto halo = MetalSurface::make<HaloView>();
  halo->setFrame({{0, 0}, {200, 140}});
  FragmentBytes bytes;
  auto frame = [&](float time) {
    halo->time = time;
    halo->setUniforms(bytes, 200, 140);
    return MetalSurface::render(*halo->pipeline, bytes, 200, 140);
  };
  // When the clock t is 0 (time = delay / (speed × 0.8)), the sweep head sits at the middle of the
  // bottom edge: the outline there is a full line, white and opaque; the centre shows nothing.
  // There the glow is at its full 0.12 (dark 0.1) and the line at 1 (dark 0.4).
  auto start = frame(0.18f / 0.8f);
  Float4 onOutline = halo->pipeline->fragment(0.5f, 90.0f / 140, bytes);  // 50 points above the bottom
  EXPECT_NEAR(onOutline[3], 1, 1e-4);
  EXPECT_NEAR(onOutline[0], 1, 1e-4);
  EXPECT_EQ(at(start, 200, 100, 70)[3], 0);
  // The middle of the top edge is 1 away along the outline: far outside the arc.
  EXPECT_EQ(at(start, 200, 100, 50)[3], 0);
  // Past the fade-out (t = 1.6 − 0.18 > 1 + 0.2) nothing is left.
  auto late = frame(2.0f);
  size_t inked = 0;
  for (size_t i = 3; i < late.size(); i += 4) inked += late[i] != 0;
  EXPECT_EQ(inked, 0u);

  // A dark appearance draws the line at 0.4.
  halo->appearance = appkit::NSAppearanceNameDarkAqua;
  frame(0.18f / 0.8f);
  EXPECT_NEAR(halo->pipeline->fragment(0.5f, 90.0f / 140, bytes)[3], 0.4 + 0.1, 1e-4);
  halo->appearance = "";

  // A halo smaller than its margins divides by zero: its pixels are clear, never garbage.
  halo->setUniforms(bytes, 80, 80);
  for (uint8_t byte : MetalSurface::render(*halo->pipeline, bytes, 16, 16)) ASSERT_EQ(byte, 0);

  // One colour is both; none keeps them; a third is ignored.
  halo->setColors({{1, 0, 0, 1}});
  EXPECT_EQ(halo->colors[1], (Float4{1, 0, 0, 1}));
  halo->setColors({});
  EXPECT_EQ(halo->colors[0], (Float4{1, 0, 0, 1}));
  halo->setColors({{0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}});
  EXPECT_EQ(halo->colors[1], (Float4{0, 0, 1, 1}));
}

TEST_F(EffectViews, TheHaloStartsInAWindowAndPausesAfterTwoSeconds) {
  auto halo = MetalSurface::make<HaloView>();
  halo->setFrame({{0, 0}, {104, 104}});  // small: every frame is drawn on the CPU
  EXPECT_TRUE(halo->metalView->paused);
  window->contentView()->addSubview(halo);
  EXPECT_FALSE(halo->metalView->paused);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(halo->metalView->paused);
  EXPECT_NEAR(halo->time, 1.0, 0.05);
  foundation::RunLoop::main().advance(std::chrono::milliseconds(1200));
  foundation::RunLoop::main().runUntilIdle();
  EXPECT_TRUE(halo->metalView->paused);
  float stopped = halo->time;
  EXPECT_GT(stopped, 2.0f);
  EXPECT_LT(stopped, 2.05f);
  // Out and back in: the animation starts over.
  halo->removeFromSuperview();
  window->contentView()->addSubview(halo);
  EXPECT_EQ(halo->time, 0.0f);
  EXPECT_FALSE(halo->metalView->paused);
}

TEST_F(EffectViews, ThePowerUpWashMatchesItsFormulaAndOwnsItsHalo) {
  auto view = MetalSurface::make<PowerUpView>();
  view->setFrame({{0, 0}, {100, 100}});
  view->setPalette({"#FF0000"});  // one colour: every sample is that colour
  ASSERT_EQ(view->colors.size(), 1u);
  FragmentBytes bytes;
  auto frame = [&](float time) {
    view->time = time;
    view->setUniforms(bytes);
    return view->pipeline->fragment(0.5f, 0.6f, bytes);
  };
  // At uv (0.5, 0.6) and 0.5 s: x 0.5, y 0.5, t 0.91875, the trail sample at alpha 0.5·p with
  // p = t − 0.05, an edge mask of 1, no fade-out yet, and the final 0.1.
  Float4 c = frame(0.5f);
  EXPECT_NEAR(c[3], 0.5 * (0.91875 - 0.05) * 0.1, 1e-4);
  EXPECT_NEAR(c[0] / c[3], 1, 1e-3);
  EXPECT_NEAR(c[1] / c[3], 0, 1e-3);
  EXPECT_EQ(frame(0)[3], 0.0f);      // the fade-in starts at 0
  EXPECT_EQ(frame(3.75f)[3], 0.0f);  // fully faded when it pauses

  // Palettes: a name, a name that is none, texts that aren't colours, eight digits.
  view->setPalette({"blue"});
  EXPECT_EQ(view->srgbColors, PowerUpView::palettes().at("blue"));
  view->setPalette({"nothing"});
  view->setPalette({"#12345", "zz"});
  EXPECT_EQ(view->srgbColors, PowerUpView::palettes().at("blue"));
  view->setPalette({"#FF000080"});
  EXPECT_NEAR(view->srgbColors[0][3], 128 / 255.0, 1e-6);

  // The halo sits around the named rectangle, follows speed and corner radius, and goes again.
  view->setHaloFrame(appkit::NSRect{{10, 20}, {100, 40}});
  ASSERT_TRUE(view->halo);
  EXPECT_EQ(view->halo->frame(), (appkit::NSRect{{-40, -30}, {200, 140}}));
  view->setCornerRadius(12);
  EXPECT_EQ(view->halo->cornerRadius, 14);
  view->setSpeed(2);
  EXPECT_EQ(view->halo->speed, 2);
  EXPECT_EQ(view->halo->colors[0], view->srgbColors[0]);
  view->setFrameSize({300, 300});
  EXPECT_EQ(view->halo->frame(), (appkit::NSRect{{-40, -30}, {200, 140}}));
  view->setHaloFrame(std::nullopt);
  EXPECT_FALSE(view->halo);
  EXPECT_TRUE(view->isFlipped());
}

TEST_F(EffectViews, PipelinesAreCachedPerClassAndAFailedOneLeavesTheSurfaceBlank) {
  auto first = MetalSurface::make<HaloView>();
  auto second = MetalSurface::make<HaloView>();
  ASSERT_TRUE(first->pipeline && second->pipeline);
  EXPECT_EQ(first->pipeline->fragment, second->pipeline->fragment);

  velto::log::Capture log;
  auto broken = MetalSurface::make<BrokenSurface>();
  EXPECT_FALSE(broken->pipeline);
  broken->setFrame({{0, 0}, {10, 10}});
  EXPECT_FALSE(broken->writeSnapshot((folder / "broken.png").string()));
  EXPECT_FALSE(fs::exists(folder / "broken.png"));
  auto again = MetalSurface::make<BrokenSurface>();  // nothing cached: it tries again
  std::string lines;
  for (const auto& line : log.lines()) lines += line + "\n";
  EXPECT_NE(lines.find("[VeltoShaders] BrokenSurface pipeline failed: "), std::string::npos) << lines;
  EXPECT_NE(lines.find("[VeltoShaders] BrokenSurface pipeline failed: ", lines.find("failed") + 1), std::string::npos);

  // The live list keeps creation order and forgets the released.
  auto live = MetalSurface::instances();
  ASSERT_EQ(live.size(), 4u);
  EXPECT_EQ(live[0], first);
  EXPECT_EQ(live[3], again);
  live.clear();
  second.reset();
  broken.reset();
  live = MetalSurface::instances();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[1], again);
}

TEST_F(EffectViews, SnapshotsAreStraightRGBAAtTheBackingScale) {
  auto view = MetalSurface::make<WindowBackdropView>();
  EXPECT_FALSE(view->writeSnapshot((folder / "empty.png").string()));  // zero size
  view->setFrame({{0, 0}, {20, 10}});
  view->setColors({"#ff000080"});
  view->uniforms.grainOpacity = 0;
  ASSERT_TRUE(view->writeSnapshot((folder / "alone.png").string()));
  std::ifstream in(folder / "alone.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = appkit::CGImage::fromPNG(bytes);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 40u);  // twice the points outside a window
  EXPECT_EQ(image->height(), 20u);
  // A half-transparent red comes back straight: full red at alpha 128, never above 255.
  auto straight = appkit::CGImage::fromStraightRGBA(1, 1, std::array<uint8_t, 4>{255, 0, 0, 128}.data());
  EXPECT_EQ(std::vector<uint8_t>(image->pixel(5, 5), image->pixel(5, 5) + 4),
            std::vector<uint8_t>(straight->pixel(0, 0), straight->pixel(0, 0) + 4));
  window->contentView()->addSubview(view);
  ASSERT_TRUE(view->writeSnapshot((folder / "in-window.png").string()));
  std::ifstream in2(folder / "in-window.png", std::ios::binary);
  std::string bytes2((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(appkit::CGImage::fromPNG(bytes2)->width(), static_cast<uint32_t>(20 * window->backingScaleFactor()));
}

TEST_F(EffectViews, DebugSnapshotsNumberEveryLiveViewAndRefuseALinkedFolder) {
  auto outside = MetalSurface::make<WindowBackdropView>();
  outside->setFrame({{0, 0}, {10, 10}});
  auto glow = MetalSurface::make<PowerUpView>();
  glow->setFrame({{0, 0}, {30, 20}});
  window->contentView()->addSubview(glow);
  glow->setHaloFrame(appkit::NSRect{{5, 5}, {10, 10}});
  auto records = AreaLightModule::snapshot((folder / "a" / "b").string());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["class"], velto::Value("PowerUpView"));
  EXPECT_EQ(records[0]["file"], velto::Value((folder / "a" / "b" / "1-PowerUpView.png").string()));
  EXPECT_EQ(records[0]["ok"], velto::Value(true));
  EXPECT_EQ(records[1]["file"], velto::Value((folder / "a" / "b" / "2-HaloView.png").string()));
  EXPECT_EQ(records[0]["key"], velto::Value(true));
  EXPECT_TRUE(fs::exists(folder / "a" / "b" / "2-HaloView.png"));

  // A link where a picture goes, and a link where the folder should be: nothing is written
  // through either.
  fs::path target = folder / "target.png";
  std::ofstream(target) << "keep";
  fs::remove(folder / "a" / "b" / "1-PowerUpView.png");
  fs::create_symlink(target, folder / "a" / "b" / "1-PowerUpView.png");
  records = AreaLightModule::snapshot((folder / "a" / "b").string());
  EXPECT_EQ(records[0]["ok"], velto::Value(false));
  EXPECT_EQ(records[1]["ok"], velto::Value(true));
  std::ifstream kept(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");

  fs::create_directories(folder / "elsewhere");
  fs::create_symlink(folder / "elsewhere", folder / "link");
  records = AreaLightModule::snapshot((folder / "link" / "shots").string());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["ok"], velto::Value(false));
  EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
}

TEST_F(EffectViews, TheEarlyBackdropBuildsTheLookTheSavedPropsName) {
  using O = velto::Value::Object;
  using A = velto::Value::Array;
  auto empty = EarlyBackdrop::make(velto::Value(O{}));
  auto treatment = std::dynamic_pointer_cast<WindowTreatmentView>(empty);
  ASSERT_TRUE(treatment);
  EXPECT_FALSE(treatment->custom());
  EXPECT_EQ(treatment->tint(), WindowTreatmentView::Tint{});

  auto plain = std::dynamic_pointer_cast<WindowBackdropView>(EarlyBackdrop::make(velto::Value(
      O{{"vibrancy", false}, {"colors", A{"#ff0000", "#0000ff"}}, {"angle", 90.0}, {"themeColors", A{1, 0, 0, 1}}})));
  ASSERT_TRUE(plain);
  EXPECT_NEAR(plain->uniforms.direction[0], 1, 1e-6);
  EXPECT_EQ(plain->uniforms.labA, oklab({1, 0, 0, 1}));
  EXPECT_FALSE(plain->treatment);

  auto themed = std::dynamic_pointer_cast<WindowTreatmentView>(EarlyBackdrop::make(velto::Value(
      O{{"vibrancy", true}, {"themeColors", A{1, 0, 0, 1, 0, 0, 1, 1}}, {"themeAppearance", "dark"}})));
  ASSERT_TRUE(themed && themed->custom());
  EXPECT_EQ(themed->custom()->colors.size(), 2u);
  EXPECT_EQ(themed->appearance, appkit::NSAppearanceNameDarkAqua);
  auto unthemed = std::dynamic_pointer_cast<WindowTreatmentView>(
      EarlyBackdrop::make(velto::Value(O{{"themeColors", A{1, 0, 0}}, {"vibrancy", "false"}})));
  ASSERT_TRUE(unthemed);  // text for "vibrancy" counts as absent
  EXPECT_FALSE(unthemed->custom());

  EarlyBackdrop::registerClass();
  runtime::Class* cls = runtime::Class::named("VeltoEarlyBackdrop");
  ASSERT_TRUE(cls && cls->respondsToClass(EarlyBackdrop::kMake));
}

}  // namespace
}  // namespace effects
