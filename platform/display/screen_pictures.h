// Pictures of the screen and of windows from the X server at $DISPLAY: an area of the root window
// or one window (through the Composite extension's copy of it when a compositor keeps one, else
// the window's own contents), scaled to fit a size; and the viewable top-level windows, front
// to back. Each call makes its own connection, so any thread may call; none without an X server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace display {

// Straight RGBA, 8 bits per component, rows top first.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct TopWindow {
  uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;  // pixels, from the root's top left
  std::string title;                        // _NET_WM_NAME, else WM_NAME
  std::string owner;                        // the class of WM_CLASS, else the process's name
  long pid = 0;                             // _NET_WM_PID, 0 when not set
};

// Whether an X server answers at $DISPLAY.
bool xServerReachable();
// The root window's area (pixels from its top left), scaled to width × height.
std::optional<Picture> pictureOfScreenArea(int x, int y, int width, int height, uint32_t toWidth, uint32_t toHeight);
std::optional<Picture> pictureOfWindow(uint32_t window, uint32_t toWidth, uint32_t toHeight);
std::vector<TopWindow> topWindows();

}  // namespace display
