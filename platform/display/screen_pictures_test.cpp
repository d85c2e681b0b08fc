/*
 * Tests the screen_pictures functions against a live X server. A second connection maps a
 * plain-coloured override-redirect window. The test then checks three things: the window is listed
 * first, with its title, class and geometry; a picture of it and of a screen area inside it come
 * back at the asked size, filled with its colour; and an area off the root or an id no client made
 * gives no picture.
 */
#include "platform/display/screen_pictures.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A window of another client: a plain colour, mapped on the root, with a title.
class ForeignWindow {
 public:
  // Uses its own connection, so the window belongs to a different client than the calls under
  // test; no request here checks for errors.
  ForeignWindow(int x, int y, uint16_t width, uint16_t height, uint32_t pixel, const std::string& title) {
    c_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    id_ = xcb_generate_id(c_);
    // Values go in the order of their XCB_CW_ bits, background pixel before override-redirect;
    // override-redirect keeps a window manager from moving or reparenting the window, so it stays
    // at 100,60.
    uint32_t values[] = {pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(x), int16_t(y), width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    // WM_CLASS holds two NUL-terminated strings, instance then class, and sizeof counts the final
    // NUL; the test expects the owner to be the second string.
    static const char wmClass[] = "other\0Other App";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    xcb_map_window(c_, id_);
    // A zero width and height clear the whole window to its background pixel.
    xcb_clear_area(c_, 0, id_, 0, 0, 0, 0);
    // The reply to this request comes only after the server has handled every earlier request on
    // this connection, so the window is mapped and painted before the test looks.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // the server did it all
  }
  // The server frees a client's windows when its connection closes, so this also removes the
  // window.
  ~ForeignWindow() { xcb_disconnect(c_); }
  uint32_t id() const { return id_; }

 private:
  xcb_connection_t* c_;
  uint32_t id_;
};

// Every pixel must carry the colour and be opaque; an ASSERT here ends only this helper, not the
// calling test.
void expectAll(const display::Picture& picture, uint8_t r, uint8_t g, uint8_t b) {
  ASSERT_EQ(picture.rgba.size(), size_t(picture.width) * picture.height * 4);
  for (size_t i = 0; i < picture.rgba.size(); i += 4) {
    ASSERT_EQ(picture.rgba[i], r) << i;
    ASSERT_EQ(picture.rgba[i + 1], g) << i;
    ASSERT_EQ(picture.rgba[i + 2], b) << i;
    ASSERT_EQ(picture.rgba[i + 3], 255) << i;
  }
}

TEST(ScreenPictures, AWindowAndTheScreenUnderItArePicturedScaledAndTheWindowIsListed) {
  ASSERT_TRUE(display::xServerReachable()) << "runs under scripts/with-display";
  // The background pixel is the one the checks below expect to read back as ff, 80, 00.
  ForeignWindow window(100, 60, 400, 300, 0x00ff8000, "Other app");

  auto listed = display::topWindows();
  auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& w) { return w.id == window.id(); });
  ASSERT_NE(found, listed.end());
  EXPECT_EQ(found->title, "Other app");
  EXPECT_EQ(found->owner, "Other App");
  EXPECT_EQ((std::array<int, 4>{found->x, found->y, found->width, found->height}), (std::array<int, 4>{100, 60, 400, 300}));
  EXPECT_EQ(found, listed.begin()) << "the newest window is in front";

  auto shot = display::pictureOfWindow(window.id(), 160, 120);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 160u);
  EXPECT_EQ(shot->height, 120u);
  expectAll(*shot, 0xff, 0x80, 0x00);

  // The area spans 150–350 by 100–200, inside the window's 100–500 by 60–360, so every pixel of
  // the 20×10 result should be the window's colour.
  auto area = display::pictureOfScreenArea(150, 100, 200, 100, 20, 10);
  ASSERT_TRUE(area);
  expectAll(*area, 0xff, 0x80, 0x00);

  // An area off the root, or a window that isn't there, gives no picture.
  EXPECT_FALSE(display::pictureOfScreenArea(5000, 5000, 10, 10, 10, 10));
  EXPECT_FALSE(display::pictureOfWindow(0x7fffffff, 10, 10));
}

}  // namespace
