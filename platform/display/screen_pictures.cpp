/*
 * Reads pictures of the X screen and of single windows, and lists top-level windows, through XCB
 * with a new connection for each call. Pixels come from GetImage on the root window, on a window,
 * or on the window's composite pixmap. They are unpacked to RGBA with the visual's TrueColor
 * channel masks and then box-filtered to the requested size. Each request's reply is waited for
 * before the next is sent, and replies are held by unique_ptr, which frees them with std::free.
 * Images of depth other than 24 or 32 give none.
 */
#include "platform/display/screen_pictures.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace display {
namespace {

// One connection for one call; errors come back with each checked reply, so nothing is global.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  // Opens nothing unless $DISPLAY is set and non-empty; `ok()` is then false.
  Connection() {
    const char* named = std::getenv("DISPLAY");
    if (!named || !*named) return;
    int number = 0;
    c = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(c)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // `number` is the screen the display name selects; for example, a display name with screen 1
    // skips the first root.
    for (int i = 0; it.rem && i < number; ++i) xcb_screen_next(&it);
    if (it.rem) screen = it.data;
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  // False when DISPLAY was unset, the connection failed or the screen number had no root.
  bool ok() const { return c && !xcb_connection_has_error(c) && screen; }
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> hold(T* reply) {
  return Reply<T>(reply, &std::free);
}

struct Masks {
  uint32_t red = 0, green = 0, blue = 0;
};

// Searches every depth of the screen for the visual; a visual that is not TrueColor, or one not
// found, gives none, and callers then give none.
std::optional<Masks> masksOf(const Connection& x, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(x.screen); depths.rem; xcb_depth_next(&depths)) {
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == id && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
        return Masks{v.data->red_mask, v.data->green_mask, v.data->blue_mask};
    }
  }
  return std::nullopt;
}

// Finds the channel's lowest bit and its width, then scales it to 0–255. A mask of 0x00ff0000
// gives shift 16 and top 255, so the value is used as it is; a 5-bit mask of 0xf800 gives shift 11
// and top 31, so 31 becomes 255 and 16 becomes 131.
uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t top = mask >> shift;
  uint32_t value = (pixel & mask) >> shift;
  return static_cast<uint8_t>(top == 255 ? value : value * 255 / top);
}

// The drawable's area as RGBA at its own size (32 bits per pixel images only: depth 24 or 32).
std::optional<Picture> grab(const Connection& x, xcb_drawable_t drawable, int16_t left, int16_t top, uint16_t width,
                            uint16_t height, const Masks& masks) {
  if (!width || !height) return std::nullopt;
  auto image = hold(xcb_get_image_reply(
      x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, left, top, width, height, ~0u), nullptr));
  if (!image) return std::nullopt;
  if (image->depth != 24 && image->depth != 32) return std::nullopt;
  const uint8_t* data = xcb_get_image_data(image.get());
  size_t length = static_cast<size_t>(xcb_get_image_data_length(image.get()));
  // The row length comes from the data length, so any row padding is skipped. Fewer than 4 bytes
  // per pixel gives none.
  size_t stride = length / height;
  if (stride < size_t(width) * 4) return std::nullopt;
  bool bigEndian = xcb_get_setup(x.c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (size_t row = 0; row < height; ++row) {
    for (size_t col = 0; col < width; ++col) {
      const uint8_t* p = data + row * stride + col * 4;
      // Builds the pixel word in the server's byte order; for example, LSB-first bytes 10 20 30 40
      // give 0x40302010.
      uint32_t pixel = bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                                 : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
      uint8_t* out = &picture.rgba[(row * width + col) * 4];
      out[0] = channel(pixel, masks.red);
      out[1] = channel(pixel, masks.green);
      out[2] = channel(pixel, masks.blue);
      // X images carry no alpha, so every pixel is opaque.
      out[3] = 255;
    }
  }
  return picture;
}

// Box-filtered to the wanted size: every output pixel averages the source pixels it covers.
Picture scaled(const Picture& in, uint32_t width, uint32_t height) {
  // The same size gives a copy of the input unchanged.
  if (in.width == width && in.height == height) return in;
  Picture out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    // Source rows [y0, y1) map to output row y. For example, 10 rows into 4 give 0–2, 2–5, 5–7 and
    // 7–10. When enlarging, the max makes each range at least one row, so 2 rows into 4 repeat
    // each row twice.
    uint32_t y0 = uint32_t(uint64_t(y) * in.height / height);
    uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * in.height / height));
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t x0 = uint32_t(uint64_t(x) * in.width / width);
      uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * in.width / width));
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx) {
          const uint8_t* p = &in.rgba[(size_t(sy) * in.width + sx) * 4];
          for (int k = 0; k < 4; ++k) sum[k] += p[k];
        }
      }
      // Never zero, because each range holds at least one row and one column.
      uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
      uint8_t* o = &out.rgba[(size_t(y) * width + x) * 4];
      for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>(sum[k] / n);
    }
  }
  return out;
}

std::optional<Picture> fitted(std::optional<Picture> picture, uint32_t width, uint32_t height) {
  // A missing picture or a zero target width or height gives none.
  if (!picture || !width || !height) return std::nullopt;
  return scaled(*picture, width, height);
}

xcb_atom_t atom(const Connection& x, const char* name) {
  auto reply = hold(xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  // A failed reply gives XCB_ATOM_NONE.
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::string> property(const Connection& x, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
  // The length is counted in 32-bit units, so at most 16384 bytes are read. A reply type of NONE
  // means the window has no such property.
  auto reply = hold(xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, w, name, type, 0, 4096), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  int length = xcb_get_property_value_length(reply.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<size_t>(length));
}

}  // namespace

// Opens and closes a connection just to check it.
bool xServerReachable() { return Connection().ok(); }

std::optional<Picture> pictureOfScreenArea(int left, int top, int width, int height, uint32_t toWidth,
                                           uint32_t toHeight) {
  Connection x;
  if (!x.ok() || width <= 0 || height <= 0) return std::nullopt;
  auto masks = masksOf(x, x.screen->root_visual);
  if (!masks) return std::nullopt;
  // Only what lies on the root window can be read.
  int x0 = std::max(left, 0), y0 = std::max(top, 0);
  int x1 = std::min(left + width, int(x.screen->width_in_pixels));
  int y1 = std::min(top + height, int(x.screen->height_in_pixels));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return fitted(grab(x, x.screen->root, int16_t(x0), int16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0), *masks),
                toWidth, toHeight);
}

std::optional<Picture> pictureOfWindow(uint32_t window, uint32_t toWidth, uint32_t toHeight) {
  Connection x;
  if (!x.ok() || !window) return std::nullopt;
  auto attributes = hold(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, window), nullptr));
  auto geometry = hold(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr));
  // A window that is not viewable, or whose attributes or geometry cannot be read, gives none.
  if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  auto masks = masksOf(x, attributes->visual);
  if (!masks) return std::nullopt;
  // A compositor keeps the whole window in a pixmap, covered parts too; without one the window's
  // visible contents are what there is.
  auto version = hold(xcb_composite_query_version_reply(x.c, xcb_composite_query_version(x.c, 0, 4), nullptr));
  if (version && (version->major_version > 0 || version->minor_version >= 2)) {
    xcb_pixmap_t pixmap = xcb_generate_id(x.c);
    // A checked request returns its error here; without a compositor redirecting the window it
    // fails, and the direct read below is used.
    xcb_generic_error_t* error = xcb_request_check(x.c, xcb_composite_name_window_pixmap_checked(x.c, window, pixmap));
    if (!error) {
      auto picture = grab(x, pixmap, 0, 0, geometry->width, geometry->height, *masks);
      // The named pixmap is freed once it has been read.
      xcb_free_pixmap(x.c, pixmap);
      if (picture) return fitted(std::move(picture), toWidth, toHeight);
    }
    // std::free does nothing on null, so this is right whether or not an error came.
    std::free(error);
  }
  // A direct read of the window gives only what is visible of it on the screen.
  return fitted(grab(x, window, 0, 0, geometry->width, geometry->height, *masks), toWidth, toHeight);
}

std::vector<TopWindow> topWindows() {
  std::vector<TopWindow> list;
  Connection x;
  if (!x.ok()) return list;
  // Only direct children of the root are listed.
  auto tree = hold(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.screen->root), nullptr));
  if (!tree) return list;
  xcb_atom_t netName = atom(x, "_NET_WM_NAME"), utf8 = atom(x, "UTF8_STRING"), netPid = atom(x, "_NET_WM_PID");
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  // The tree lists bottom first.
  for (int i = count - 1; i >= 0; --i) {
    xcb_window_t w = children[i];
    auto attributes = hold(xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, w), nullptr));
    // Only mapped, viewable InputOutput windows are kept; InputOnly windows have no pixels.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
      continue;
    auto geometry = hold(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr));
    if (!geometry) continue;
    // The geometry is relative to the root, which is the window's parent.
    TopWindow top{w, geometry->x, geometry->y, geometry->width, geometry->height, {}, {}, 0};
    // The UTF-8 _NET_WM_NAME comes first, then the older WM_NAME as a STRING.
    if (auto name = property(x, w, netName, utf8)) top.title = *name;
    else if (auto plain = property(x, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) top.title = *plain;
    // The pid counts only when at least one 32-bit CARDINAL came back.
    if (auto pid = property(x, w, netPid, XCB_ATOM_CARDINAL); pid && pid->size() >= 4) {
      uint32_t value;
      std::memcpy(&value, pid->data(), 4);
      top.pid = value;
    }
    // WM_CLASS holds the instance and then the class, each ending in a zero byte.
    if (auto names = property(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
      // For example, "xterm\0XTerm\0" gives end = 5, so the owner is the 5 bytes from index 6:
      // "XTerm".
      size_t end = names->find('\0');
      if (end != std::string::npos) top.owner = names->substr(end + 1, names->find('\0', end + 1) - end - 1);
    }
    if (top.owner.empty() && top.pid > 0) {
      // With no class, the process name from /proc, cut to 63 bytes, is the owner.
      if (FILE* comm = std::fopen(("/proc/" + std::to_string(top.pid) + "/comm").c_str(), "r")) {
        char name[64] = {};
        if (std::fgets(name, sizeof name, comm)) top.owner = name;
        std::fclose(comm);
        while (!top.owner.empty() && top.owner.back() == '\n') top.owner.pop_back();
      }
    }
    list.push_back(std::move(top));
  }
  return list;
}

}  // namespace display
