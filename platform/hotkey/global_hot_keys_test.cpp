// On a private Xvfb (scripts/with-display): chords grabbed on the root window hear presses that
// XTest makes as another client's keyboard, a chord another client holds is refused, and key codes
// come from the server's keyboard mapping.
#include "platform/hotkey/global_hot_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/foundation/run_loop.h"

// Last: Xlib defines plain names (None, Status ...) that other headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using hotkey::GlobalHotKeys;
namespace Modifier = hotkey::Modifier;

// Another client on the same server: it presses keys and can hold grabs of its own.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  void press(const std::vector<KeySym>& chord) {
    for (KeySym sym : chord) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), True, CurrentTime);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

bool runUntil(const std::function<bool()>& done) {
  return foundation::RunLoop::main().runUntil(done, std::chrono::milliseconds(3000));
}

TEST(GlobalHotKeys, AChordGrabbedOnTheRootHearsAnotherClientsPressesUntilItIsUnregistered) {
  ASSERT_EQ(GlobalHotKeys::shared().open(), std::nullopt);
  OtherClient other;
  ASSERT_NE(other.display(), nullptr);
  auto code = GlobalHotKeys::shared().keyCodeFor(U'n');
  ASSERT_TRUE(code);
  int presses = 0;
  ASSERT_EQ(GlobalHotKeys::shared().registerHotKey(1, *code, Modifier::command | Modifier::option, [&] { ++presses; }),
            0);
  other.press({XK_Super_L, XK_Alt_L, XK_n});
  EXPECT_TRUE(runUntil([&] { return presses == 1; }));
  // The same key with another modifier set is not the chord.
  other.press({XK_Super_L, XK_n});
  other.press({XK_Super_L, XK_Alt_L, XK_n});
  EXPECT_TRUE(runUntil([&] { return presses == 2; }));
  foundation::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(presses, 2);

  GlobalHotKeys::shared().unregisterHotKey(1);
  other.press({XK_Super_L, XK_Alt_L, XK_n});
  foundation::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(presses, 2);
}

TEST(GlobalHotKeys, AChordAnotherClientHoldsIsTakenAndFreeOnceItLetsGo) {
  ASSERT_EQ(GlobalHotKeys::shared().open(), std::nullopt);
  OtherClient other;
  KeyCode f5 = XKeysymToKeycode(other.display(), XK_F5);
  XGrabKey(other.display(), f5, ControlMask, DefaultRootWindow(other.display()), False, GrabModeAsync, GrabModeAsync);
  XSync(other.display(), False);
  EXPECT_EQ(GlobalHotKeys::shared().keyCodeFor(0xF708), std::optional<uint32_t>(f5));
  EXPECT_EQ(GlobalHotKeys::shared().registerHotKey(2, f5, Modifier::control, [] {}), hotkey::RegisterStatus::taken);
  XUngrabKey(other.display(), f5, ControlMask, DefaultRootWindow(other.display()));
  XSync(other.display(), False);
  EXPECT_EQ(GlobalHotKeys::shared().registerHotKey(2, f5, Modifier::control, [] {}), 0);
  GlobalHotKeys::shared().unregisterHotKey(2);
}

TEST(GlobalHotKeys, KeyCodesFollowTheServersMapping) {
  ASSERT_EQ(GlobalHotKeys::shared().open(), std::nullopt);
  OtherClient other;
  struct Case {
    char32_t character;
    KeySym sym;
  };
  for (Case c : {Case{U'a', XK_a}, Case{U' ', XK_space}, Case{0x1B, XK_Escape}, Case{0x0D, XK_Return},
                 Case{0xF704, XK_F1}, Case{0xF702, XK_Left}}) {
    EXPECT_EQ(GlobalHotKeys::shared().keyCodeFor(c.character),
              std::optional<uint32_t>(XKeysymToKeycode(other.display(), c.sym)))
        << static_cast<uint32_t>(c.character);
  }
  // A character no key of the layout types.
  EXPECT_EQ(GlobalHotKeys::shared().keyCodeFor(U'\u4e2d'), std::nullopt);
}

}  // namespace
