// The screens attached to the machine: frame, visible frame (without panels and docks) and
// backing scale. They are the display's monitors (GDK's, the primary one first), followed as
// they change; without a display, and after a test's reset, there is one 1440×900 screen. Tests
// describe the screens they want, and may give each its UUID.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

class NSScreen;
using ScreenRef = std::shared_ptr<NSScreen>;

class NSScreen : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();

  struct Description {
    NSRect frame;
    NSRect visibleFrame;
    double backingScaleFactor = 2;
    std::string localizedName;
    int maximumFramesPerSecond = 60;
    // The display's UUID text as the system gives it; empty: one made from the display's name (and
    // its place among screens of the same name), the same at every launch.
    std::string uuid = {};
  };

  // The first screen holds the menu bar; its frame's origin is (0, 0).
  static std::vector<ScreenRef> screens();
  // The screen of the key window, else the first screen.
  static ScreenRef mainScreen();
  // Replaces the attached screens (tests); posts NSApplicationDidChangeScreenParametersNotification.
  static void setScreens(const std::vector<Description>& descriptions);
  // Back to the one 1440×900 screen (tests).
  static void resetScreens();

  explicit NSScreen(Description description);
  NSRect frame() const { return description_.frame; }
  NSRect visibleFrame() const { return description_.visibleFrame; }
  double backingScaleFactor() const { return description_.backingScaleFactor; }
  const std::string& localizedName() const { return description_.localizedName; }
  int maximumFramesPerSecond() const { return description_.maximumFramesPerSecond; }
  // The display's number, stable while the screen list stays.
  unsigned displayID() const { return displayID_; }
  // {"NSScreenNumber": the display's number}.
  velto::Value deviceDescription() const;
  const std::string& uuid() const { return description_.uuid; }

  // The screen that holds the largest part of `rect`, or null when none does.
  static ScreenRef forRect(const NSRect& rect);

 private:
  Description description_;
  unsigned displayID_ = 0;
};

// The UUID text of the attached display with that number; none for a number no screen has now.
std::optional<std::string> CGDisplayCreateUUIDFromDisplayID(unsigned displayID);

}  // namespace appkit
