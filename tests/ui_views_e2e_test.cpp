// The native views end to end: a bundle run by the program (with the test-only VeltoViewsProbe
// module of ui_views_probe.cpp) opens a browser window, mounts every native view by name into its
// root view, sets each prop the views declare, and hears the events of the presses, the drop, the
// wheel step and the pinch the probe performs through appkit::testing. The folder icon, the
// spinner, the fade label and the surface are saved as PNGs in "ui_views_pngs" beside the test,
// which stay for whoever wants to look at them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/appkit/image.h"
#include "tests/program_run.h"
#include "tests/ui_views_list.h"

namespace {

namespace fs = std::filesystem;
using velto_tests::replaced;
using ::testing::HasSubstr;
using ::testing::Not;
using velto_tests::Outcome;

class UIViews : public velto_tests::BundleTest {
 protected:
  Outcome run(const std::string& source) { return runBundle(VELTO_UI_VIEWS_PROBE, source); }
};

const std::string kBundle = std::string(R"JS(
const probe = NativeModules.VeltoViewsProbe;
const OUT = '@OUT@';
const FILE = '@FILE@';
let events = [];
const on = (name) => (e) => { events.push(e.target + ' ' + name + ' ' + JSON.stringify(e.nativeEvent)); };
)JS") + velto_tests::kNativeViewsList + R"JS(
const settle = () => new Promise((done) => setTimeout(done, 150));
AppRegistry.registerRunnable('main', async ({ rootTag }) => {
  for (const [tag, name, props] of views) {
    if (!UIManager.hasViewManagerConfig(name)) console.log('unknown view ' + name);
    UIManager.createView(tag, name, rootTag, props);
  }
  UIManager.setChildren(rootTag, views.map((v) => v[0]));
  await settle();
  console.log('liquid glass ' + NativeModules.VeltoGlassEffect.isLiquidGlass());
  console.log('dev drag ' + await NativeModules.VeltoFileDrop.devDrag('a', 'b', 1, 2, null));
  console.log('dev magnify ' + JSON.stringify(await NativeModules.VeltoMagnifyArea.devMagnify('a', 1, 2, [])));
  await probe.rightClick(10, []);
  await probe.middleClick(10, []);
  await probe.middleClick(11, []);
  await probe.dropText(12, ['https://example.com/dropped\r\n']);
  await probe.pinch(13, []);
  await probe.pressCorner(14, []);
  await probe.addColumn(15);
  await NativeModules.VeltoWheelArea.steerScroll(15, -100, 0, 200, true, true);
  await probe.pull(15, [-100]);
  await settle();
  for (const [tag, name] of [[20, 'spinner'], [22, 'label'], [25, 'folder'], [26, 'surface']])
    console.log('png ' + name + ' ' + JSON.stringify(await probe.savePNG(tag, OUT + '/' + name + '.png')));
  UIManager.updateView(25, 'VeltoFolderIcon', { open: false });
  await settle();
  console.log('png folder-closed ' + JSON.stringify(await probe.savePNG(25, OUT + '/folder-closed.png')));
  for (const line of events) console.log('event ' + line);
  __platform.exit(0);
});
probe.openWindow('views-window').then((n) => console.log('window ' + n));
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
)JS";

TEST_F(UIViews, ABundleMountsEveryNativeViewSetsItsPropsAndHearsItsEvents) {
  fs::path pngs = fs::absolute("ui_views_pngs");
  fs::create_directories(pngs);
  fs::path file = scratch_ / "dragged.txt";
  std::ofstream(file) << "a file to drag";
  Outcome outcome = run(replaced(replaced(kBundle, "@OUT@", pngs.string()), "@FILE@", file.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, Not(HasSubstr("unknown view")));
  EXPECT_THAT(outcome.err, Not(HasSubstr("view: prop '")));  // every prop converted
  EXPECT_THAT(outcome.out, HasSubstr("liquid glass false\n"));
  EXPECT_THAT(outcome.out, HasSubstr("dev drag debug builds only\n"));
  EXPECT_THAT(outcome.out, HasSubstr("dev magnify {\"error\":\"DEV builds only\"}\n"));

  EXPECT_THAT(outcome.out, HasSubstr("event 10 onContextMenu {}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event 10 onMiddleClick {\"shiftKey\":false,\"altKey\":true,\"metaKey\":false}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event 11 onMiddleClick {\"shiftKey\":false,\"altKey\":true,\"metaKey\":false}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event 12 onDropUpdate {\"phase\":\"enter\","));
  EXPECT_THAT(outcome.out, HasSubstr("event 12 onDropUpdate {\"phase\":\"drop\",\"x\":50,\"y\":50,\"count\":1,"
                                     "\"items\":[{\"kind\":\"url\",\"url\":\"https://example.com/dropped\"}]}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event 13 onMagnify {\"phase\":\"began\",\"magnification\":0.25}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event 13 onMagnify {\"phase\":\"ended\",\"magnification\":0.5}\n"));
  EXPECT_THAT(outcome.out, HasSubstr("event 14 onOutsidePress {\"timestamp\":"));
  EXPECT_THAT(outcome.out, HasSubstr("event 15 onStep {\"direction\":1}\n"));

  // The drawings: inked, and the folder open differs from the folder closed.
  for (const char* name : {"spinner", "label", "folder", "surface", "folder-closed"}) {
    fs::path png = pngs / (std::string(name) + ".png");
    ASSERT_TRUE(fs::exists(png)) << name << "\n" << outcome.out;
    std::ifstream in(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = appkit::CGImage::fromPNG(bytes);
    ASSERT_NE(image, nullptr) << name;
    EXPECT_THAT(outcome.out, HasSubstr("png " + std::string(name) + " {\"width\":" + std::to_string(image->width()) +
                                       ",\"height\":" + std::to_string(image->height()) + ",\"inked\":"));
    size_t inked = 0;
    for (size_t i = 3; i < image->pixels().size(); i += 4) inked += image->pixels()[i] > 0;
    EXPECT_GT(inked, 0u) << name;
  }
  auto read = [&](const char* name) {
    std::ifstream in(pngs / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_NE(read("folder.png"), read("folder-closed.png"));
}

// The drag preview end to end: the bundle drags a chip of its window through VeltoAppWindows, asks
// for the card, gives it a placeholder page and drops it where no window opens; the probe reads
// the panel and saves the card as "drag-card.png" beside the test.
constexpr const char* kDragBundle = R"JS(
const probe = NativeModules.VeltoViewsProbe;
const windows = NativeModules.VeltoAppWindows;
const OUT = '@OUT@';
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const show = async (label) => console.log(label + ' ' + JSON.stringify(await probe.dragPreview(OUT + '/drag-card.png')));
AppRegistry.registerRunnable('main', async () => {
  // Past the window's reveal, which orders it to the front: a background instance's panel sits at
  // the normal level, so a reveal after the drag began would cover it.
  await wait(1500);
  await windows.dragPreviewUpdate('pill', { x: 100, y: 20 });
  await show('before');
  await windows.dragPreviewBegin('views-window', { x: 20, y: 10, width: 160, height: 30 }, { x: 100, y: 20 });
  await show('armed');
  await windows.dragPreviewUpdate('pill', { x: 100, y: 20 });
  await show('pill');
  await windows.dragPreviewUpdate('card', { x: 300, y: 200 });
  await wait(200);
  await windows.dragPreviewPlaceholder('Example Domain', null);
  await show('card');
  await windows.dragPreviewEnd('no-such-window', { x: 40, y: 40, width: 300, height: 200 });
  await wait(1200);
  await show('landed');
  __platform.exit(0);
});
probe.openWindow('views-window').then((n) => console.log('window ' + n));
setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 20000);
)JS";

TEST_F(UIViews, TheWindowModuleDrivesTheDragPreviewFromPillToCardToLanding) {
  fs::path pngs = fs::absolute("ui_views_pngs");
  fs::create_directories(pngs);
  fs::remove(pngs / "drag-card.png");
  Outcome outcome = run(replaced(kDragBundle, "@OUT@", pngs.string()));
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("before {\"visible\":false,\"shape\":\"hidden\""));
  EXPECT_THAT(outcome.out, HasSubstr("armed {\"visible\":false,\"shape\":\"hidden\""));
  // The pill is the chip's size, held where the pointer took it.
  EXPECT_THAT(outcome.out, HasSubstr("pill {\"visible\":true,\"shape\":\"pill\",\"frame\":["));
  // The program runs as a background instance: the panel keeps the normal level, just in front
  // of the window the drag started in.
  EXPECT_THAT(outcome.out, HasSubstr(",160,30],\"alpha\":1,\"level\":0,\"aboveSource\":true,\"card\":[418,220]}"));
  EXPECT_THAT(outcome.out, HasSubstr("card {\"visible\":true,\"shape\":\"card\",\"frame\":["));
  EXPECT_THAT(outcome.out, HasSubstr(",209,110],\"alpha\":1,\"level\":0,\"aboveSource\":true,\"card\":[418,220]}"));
  // No window came: the panel went to the fallback and faded; the drag is forgotten.
  EXPECT_THAT(outcome.out, HasSubstr("landed {\"visible\":false,\"shape\":\"hidden\",\"frame\":[40,40,300,200],"
                                     "\"alpha\":0,\"level\":0}"));

  std::ifstream in(pngs / "drag-card.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto card = appkit::CGImage::fromPNG(bytes);
  ASSERT_NE(card, nullptr) << outcome.out;
  // The light placeholder page fills the card below the window's top strip.
  const uint8_t* corner = card->pixel(4, card->height() - 4);
  EXPECT_EQ(corner[0], 247);
  EXPECT_EQ(corner[3], 255);
}

}  // namespace
