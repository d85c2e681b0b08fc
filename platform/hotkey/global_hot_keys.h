// System-wide hot keys on the X server at $DISPLAY: a key chord grabbed on the root window
// (XGrabKey), so that its presses reach this program whichever application has the keyboard, and
// the key codes that type a character on the current keyboard layout. Without an X display every
// registration fails (the desktop gives no other way), and a Wayland compositor offers none to
// clients. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hotkey {

// Modifier bits of a chord, as the app's key chords count them.
namespace Modifier {
inline constexpr uint32_t command = 256;
inline constexpr uint32_t shift = 512;
inline constexpr uint32_t option = 2048;
inline constexpr uint32_t control = 4096;
}  // namespace Modifier

// What a failed registration answers (0 is success).
namespace RegisterStatus {
inline constexpr int noDisplay = -1;
// Another client holds the chord (the X server's BadAccess).
inline constexpr int taken = 10;
inline constexpr int badKey = -2;
}  // namespace RegisterStatus

class GlobalHotKeys {
 public:
  static GlobalHotKeys& shared();

  // Opens the display once; none when it is open, else why not (kept, so it is asked once).
  std::optional<std::string> open();

  // The key code that types `character` without modifiers on the current layout: the function,
  // arrow and editing keys by the platform's characters for them (U+F700 ... U+F72D), control
  // characters (return, tab, space, backspace, delete, escape) by their keys, other characters by
  // the key whose symbol they are. None without a display or when no key types it.
  std::optional<uint32_t> keyCodeFor(char32_t character);

  // Grabs the chord on the root window and calls `pressed` (on the main queue) at each press of
  // it; answers 0, or a RegisterStatus when the chord can't be had. One registration per id; registering
  // an id again replaces its chord.
  int registerHotKey(uint32_t id, uint32_t keyCode, uint32_t modifiers, std::function<void()> pressed);
  void unregisterHotKey(uint32_t id);

  // Told when the keyboard mapping changed (another layout), on the main queue.
  void setLayoutChangedHandler(std::function<void()> handler);

 private:
  GlobalHotKeys() = default;
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace hotkey
