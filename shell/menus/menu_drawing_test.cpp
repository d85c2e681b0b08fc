// What context-menu rows show: the colour swatch in the light and dark appearance, and the
// keep-open row's size, tracking area, highlight and drawing.
#include <gmock/gmock.h>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "shell/declared_records.h"
#include "shell/menus/keep_open_menu_row.h"
#include "shell/menus/menu_choice.h"
#include "shell/menus/menu_swatch.h"
#include "shell/menus/menus_module.h"

namespace {

// Pixels a point, so the rim and insets land on whole pixels.
constexpr uint32_t kScale = 4;

class MenuDrawingTest : public ::testing::Test {
 protected:
  // The appearance is process-wide, so each test puts it back to the default for the next one.
  void TearDown() override { appkit::NSApplication::shared().setAppearance(""); }
  static void look(const char* appearance) { appkit::NSApplication::shared().setAppearance(appearance); }
  // The image of the row's swatch, drawn now.
  static appkit::CGImageRef swatch(const char* light, const char* dark) {
    shell::MenuItem row;
    row.id = "c";
    row.title = "Colour";
    row.swatch = light;
    if (dark) row.swatchDark = dark;
    auto menu = MenusModule::contextMenu({row}, std::make_shared<MenuChoice>());
    auto image = menu->itemAtIndex(0)->image;
    // A row whose colour doesn't parse gets no image, and the caller then sees null.
    if (!image) return nullptr;
    EXPECT_EQ(image->size(), (appkit::NSSize{12, 12}));
    return image->cgImage(12 * kScale, 12 * kScale);
  }
  static std::vector<int> rgba(const appkit::CGImageRef& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image->pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(MenuDrawingTest, ASwatchIsARoundRimmedDotOfItsColourForTheAppearanceOfTheMoment) {
  struct Case {
    const char* name;
    const char* light;
    const char* dark;
    const char* appearance;
    std::vector<int> centre;  // premultiplied
  };
  // Centres are premultiplied: "#ff000080" has alpha 128, so its red shows as 255 × 128 / 255 ≈
  // 128.
  const Case cases[] = {
      {"light colour", "#ff8000", "#0000ff", appkit::NSAppearanceNameAqua, {255, 128, 0, 255}},
      {"dark colour while dark", "#ff8000", "#0000ff", appkit::NSAppearanceNameDarkAqua, {0, 0, 255, 255}},
      {"no dark colour: the light one", "#ff8000", nullptr, appkit::NSAppearanceNameDarkAqua, {255, 128, 0, 255}},
      {"an unparsable dark colour: the light one", "#ff8000", "dark", appkit::NSAppearanceNameDarkAqua, {255, 128, 0, 255}},
      {"half-clear colour", "#ff000080", nullptr, appkit::NSAppearanceNameAqua, {128, 0, 0, 128}},
      {"clear colour: only a rim", "#ff000000", nullptr, appkit::NSAppearanceNameAqua, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    look(c.appearance);
    auto image = swatch(c.light, c.dark);
    ASSERT_TRUE(image);
    // Pixel 24 of 48 is the dot's centre, well inside the rim.
    std::vector<int> centre = rgba(image, 6 * kScale, 6 * kScale);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(centre[k], c.centre[k], 2) << "component " << k;
    // A round dot leaves the square's corners clear.
    EXPECT_EQ(rgba(image, 0, 0)[3], 0) << "the corners stay clear";
    // The rim, half a point in from the edge: a faint line over the fill.
    std::vector<int> rim = rgba(image, 6 * kScale, kScale / 2);
    EXPECT_GT(rim[3], 0);
  }
  // The clear colour's rim is the tertiary label colour: dark on light, light on dark.
  look(appkit::NSAppearanceNameAqua);
  auto onLight = swatch("#ff000000", nullptr);
  look(appkit::NSAppearanceNameDarkAqua);
  auto onDark = swatch("#ff000000", nullptr);
  // The clear fill leaves only the rim, so these pixels show the rim colour alone.
  std::vector<int> lightRim = rgba(onLight, 6 * kScale, kScale / 2), darkRim = rgba(onDark, 6 * kScale, kScale / 2);
  EXPECT_EQ(lightRim[0], 0);
  EXPECT_GT(darkRim[0], 0);
  // White premultiplied has red equal to alpha.
  EXPECT_NEAR(darkRim[0], darkRim[3], 1) << "white, premultiplied";
  // One image follows the appearance it is drawn in.
  look(appkit::NSAppearanceNameAqua);
  shell::MenuItem row;
  row.swatch = "#ff8000";
  row.swatchDark = "#0000ff";
  // One image is kept and redrawn twice below, so its pixels depend on the appearance at draw
  // time, not at creation.
  auto image = MenusModule::contextMenu({row}, std::make_shared<MenuChoice>())->itemAtIndex(0)->image;
  EXPECT_EQ(image->cgImage(48, 48)->pixel(24, 24)[0], 255);
  look(appkit::NSAppearanceNameDarkAqua);
  EXPECT_EQ(image->cgImage(48, 48)->pixel(24, 24)[0], 0);
  // No colour, no image.
  EXPECT_FALSE(swatch("orange", nullptr));
}

TEST_F(MenuDrawingTest, AKeepOpenRowIsOneMenuRowHighAndWidensWithTheMenu) {
  double height = KeepOpenMenuRow::rowHeight();
  auto menu = appkit::NSMenu::make();
  menu->addItem(appkit::NSMenuItem::make("Short"));
  double one = menu->size().height;
  // The second row grows the menu by exactly one row's height, whatever its title's length.
  menu->addItem(appkit::NSMenuItem::make("A much longer title"));
  EXPECT_EQ(menu->size().height - one, height) << "the same as any other row";
  // The row is taller than its font alone, leaving room around the text.
  EXPECT_GT(height, KeepOpenMenuRow::kFontSize);

  shell::MenuItem row;
  row.id = "pin";
  row.title = "Pin";
  row.keepOpen = true;
  auto item = MenusModule::contextMenu({row}, std::make_shared<MenuChoice>())->itemAtIndex(0);
  auto view = std::dynamic_pointer_cast<KeepOpenMenuRow>(item->view);
  ASSERT_TRUE(view);
  // The width comes from the title; widthSizable lets the row stretch when the menu is wider.
  EXPECT_EQ(view->frame().size, (appkit::NSSize{KeepOpenMenuRow::width("Pin"), height}));
  EXPECT_EQ(view->autoresizingMask & appkit::NSAutoresizingMaskOptions::widthSizable,
            appkit::NSAutoresizingMaskOptions::widthSizable);
}

TEST_F(MenuDrawingTest, AKeepOpenRowTracksThePointerAndHighlightsOnlyWhileEnabled) {
  auto row = std::make_shared<KeepOpenMenuRow>("pin", "Pin", true, true);
  row->setFrame(appkit::NSRect::make(0, 0, 120, KeepOpenMenuRow::rowHeight()));
  row->updateTrackingAreas();
  // Called twice to show the second call replaces the area rather than adding one.
  row->updateTrackingAreas();
  ASSERT_EQ(row->trackingAreas().size(), 1u) << "each update replaces the area";
  EXPECT_EQ(row->trackingAreas()[0]->options(), KeepOpenMenuRow::kTrackingOptions);
  EXPECT_EQ(row->trackingAreas()[0]->owner().get(), row.get());

  appkit::CGBitmapContext first(120 * kScale, uint32_t(KeepOpenMenuRow::rowHeight()) * kScale);
  row->draw(first, kScale);
  // Drawing clears needsDisplay, so the later checks see only what the pointer changes.
  EXPECT_FALSE(row->needsDisplay);
  row->send(appkit::sel::mouseEntered, appkit::EventRef());
  EXPECT_TRUE(row->highlighted);
  EXPECT_TRUE(row->needsDisplay);
  row->draw(first, kScale);
  // The row is already highlighted, so a second enter changes nothing and asks for no redraw.
  row->send(appkit::sel::mouseEntered, appkit::EventRef());
  EXPECT_FALSE(row->needsDisplay) << "no change, no redraw";

  struct Case {
    const char* name;
    bool enabled, highlighted;
    bool accent;
  };
  const Case cases[] = {
      {"enabled under the pointer", true, true, true},
      {"enabled, pointer elsewhere", true, false, false},
      {"disabled under the pointer", false, true, false},
  };
  // The vertical middle of the row, in pixels.
  uint32_t midY = uint32_t(KeepOpenMenuRow::rowHeight() / 2 * kScale);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row->enabled = c.enabled;
    row->highlighted = c.highlighted;
    // The accent shows only when the row is both enabled and highlighted.
    EXPECT_EQ(row->look().highlight, c.accent);
    appkit::CGBitmapContext context(120 * kScale, uint32_t(KeepOpenMenuRow::rowHeight()) * kScale);
    row->draw(context, kScale);
    auto image = context.makeImage();
    // Past the 5-point inset the accent fills the row; the inset itself stays clear.
    const uint8_t* inside = image->pixel(100 * kScale, midY);
    // Opaque blue with no red marks the accent fill; 100 points in is past the inset and clear of
    // the title.
    EXPECT_EQ(inside[3] == 255 && inside[2] == 255 && inside[0] == 0, c.accent);
    // 2 points in lies within the 5-point inset.
    EXPECT_EQ(image->pixel(2 * kScale, midY)[3], 0);
    // The title is drawn from x = 30 on, in the row's text colour.
    bool title = false;
    // Columns from 30 to 60 points are scanned over every row of pixels: over the accent the text
    // is light, so red and green above 200 count; elsewhere any pixel that isn't clear counts.
    for (uint32_t x = 30 * kScale; x < 60 * kScale && !title; ++x)
      for (uint32_t y = 0; y < image->height() && !title; ++y) {
        const uint8_t* p = image->pixel(x, y);
        title = c.accent ? (p[0] > 200 && p[1] > 200) : p[3] > 0;
      }
    EXPECT_TRUE(title);
  }
  // A disabled row's text is fainter than an enabled one's.
  row->highlighted = false;
  row->enabled = true;
  double enabled = row->look().text.alpha;
  row->enabled = false;
  EXPECT_LT(row->look().text.alpha, enabled);
}

}  // namespace
