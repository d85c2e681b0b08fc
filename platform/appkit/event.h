// An input event: keys, mouse buttons (any number), movement, entering and leaving tracking
// areas, scrolling and trackpad gestures (swipe, magnify) with their modifier flags, the window
// they belong to and the time they happened. Tests make events here and post them into
// the run loop through the application (or appkit::testing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

enum class NSEventType : uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  mouseEntered = 8,
  mouseExited = 9,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  appKitDefined = 13,
  applicationDefined = 15,
  rotate = 18,
  beginGesture = 19,
  endGesture = 20,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
  gesture = 29,
  magnify = 30,
  swipe = 31,
  smartMagnify = 32,
};

// Modifier flags, as the event's modifierFlags bits.
namespace NSEventModifierFlags {
inline constexpr uint64_t capsLock = 1ull << 16;
inline constexpr uint64_t shift = 1ull << 17;
inline constexpr uint64_t control = 1ull << 18;
inline constexpr uint64_t option = 1ull << 19;
inline constexpr uint64_t command = 1ull << 20;
inline constexpr uint64_t numericPad = 1ull << 21;
inline constexpr uint64_t help = 1ull << 22;
inline constexpr uint64_t function = 1ull << 23;
// The flags that distinguish one key binding from another.
inline constexpr uint64_t deviceIndependentMask = 0xffff0000ull;
}  // namespace NSEventModifierFlags

// Scroll phases (a trackpad gesture's own phase and its momentum phase).
enum class NSEventPhase : uint32_t { none = 0, began = 1, stationary = 2, changed = 4, ended = 8, cancelled = 16, mayBegin = 32 };

// Subtypes of AppKit-defined events: the application coming to the front or leaving it (data2
// carries the window server's flags of the activation).
inline constexpr short NSEventSubtypeApplicationActivated = 1;
inline constexpr short NSEventSubtypeApplicationDeactivated = 2;

inline constexpr uint64_t eventMask(NSEventType type) { return 1ull << static_cast<uint32_t>(type); }

class NSEvent : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();

  struct KeyFields {
    std::string characters;
    std::string charactersIgnoringModifiers;
    uint16_t keyCode = 0;
    bool isARepeat = false;
  };
  struct ScrollFields {
    double deltaX = 0, deltaY = 0;
    bool hasPreciseScrollingDeltas = false;
    NSEventPhase phase = NSEventPhase::none;
    NSEventPhase momentumPhase = NSEventPhase::none;
  };

  // Trackpad gestures: a pinch's magnification, a swipe's direction (-1, 0 or 1 per axis, as
  // deltaX and deltaY) and the gesture's phase.
  struct GestureFields {
    double magnification = 0;
    double deltaX = 0, deltaY = 0;
    NSEventPhase phase = NSEventPhase::none;
    // Fingers resting on or moving over the trackpad (touches in the touching phase).
    int touching = 0;
  };

  // `location` is in the window's coordinates when `windowNumber` is set, else on the screen.
  static std::shared_ptr<NSEvent> keyEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                           double timestamp, long windowNumber, KeyFields key);
  static std::shared_ptr<NSEvent> mouseEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                             double timestamp, long windowNumber, long clickCount,
                                             double pressure = 1.0);
  static std::shared_ptr<NSEvent> scrollEvent(NSPoint location, uint64_t modifierFlags, double timestamp,
                                              long windowNumber, ScrollFields scroll);
  static std::shared_ptr<NSEvent> otherEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                             double timestamp, long windowNumber, short subtype,
                                             long data1, long data2);

  static std::shared_ptr<NSEvent> gestureEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                               double timestamp, long windowNumber, GestureFields gesture);
  // A button other than the left and right one (2 is the middle button).
  static std::shared_ptr<NSEvent> otherMouseEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                                  double timestamp, long windowNumber, long clickCount,
                                                  long buttonNumber);
  // The pointer entering or leaving a tracking area (windows make these as the pointer moves).
  static std::shared_ptr<NSEvent> enterExitEvent(NSEventType type, NSPoint location, uint64_t modifierFlags,
                                                 double timestamp, long windowNumber,
                                                 const runtime::Id& trackingArea);

  // The pointer's position on the screen and the pressed mouse buttons (bit 0 left, 1 right,
  // 2 other), as the window system last saw them; posting mouse events moves them.
  static NSPoint mouseLocation();
  static unsigned long pressedMouseButtons();
  // The modifier keys currently held.
  static uint64_t modifierFlagsNow();
  // Seconds since the window system last delivered an input event (keys, mouse, scrolls,
  // gestures) of any kind, on the foundation clock; counted from the first read before any.
  static double secondsSinceLastInputEvent();
  // The longest gap between the presses of a double click, in seconds (the desktop's default).
  static double doubleClickInterval() { return 0.4; }
  // Seconds on the process clock since the window system last delivered an event of the type
  // (left-button releases and drags are counted); a very large number when none came yet.
  static double secondsSinceLastEventOfType(NSEventType type);
  static void setMouseLocationForTesting(NSPoint point);
  // The user's setting for swiping between pages with two fingers (on unless a test turns it off).
  static bool isSwipeTrackingFromScrollEventsEnabled();
  static void setSwipeTrackingFromScrollEventsEnabledForTesting(bool enabled);

  NSEventType type() const { return type_; }
  NSPoint locationInWindow() const { return location_; }
  uint64_t modifierFlags() const { return modifierFlags_; }
  double timestamp() const { return timestamp_; }
  long windowNumber() const { return windowNumber_; }
  const std::string& characters() const { return key_.characters; }
  const std::string& charactersIgnoringModifiers() const { return key_.charactersIgnoringModifiers; }
  uint16_t keyCode() const { return key_.keyCode; }
  // What the key gives with only these modifiers applied, on the stand-in's one keyboard layout
  // (US): the characters ignoring modifiers keep Shift, so a held Shift the modifiers lack is
  // undone and a Shift they add is applied; other modifiers change nothing. Empty for an event
  // that is not a key press or release.
  std::string charactersByApplyingModifiers(uint64_t modifiers) const;
  bool isARepeat() const { return key_.isARepeat; }
  long clickCount() const { return clickCount_; }
  double pressure() const { return pressure_; }
  double scrollingDeltaX() const { return scroll_.deltaX; }
  double scrollingDeltaY() const { return scroll_.deltaY; }
  bool hasPreciseScrollingDeltas() const { return scroll_.hasPreciseScrollingDeltas; }
  NSEventPhase phase() const { return scroll_.phase; }
  NSEventPhase momentumPhase() const { return scroll_.momentumPhase; }
  long buttonNumber() const { return buttonNumber_; }
  double magnification() const { return gesture_.magnification; }
  double deltaX() const { return gesture_.deltaX; }
  double deltaY() const { return gesture_.deltaY; }
  int touchingCount() const { return gesture_.touching; }
  // The tracking area of an entered or exited event (an NSTrackingArea), else null.
  runtime::Id trackingArea() const { return trackingArea_; }
  short subtype() const { return subtype_; }
  long data1() const { return data1_; }
  long data2() const { return data2_; }
  bool isKeyEvent() const { return type_ == NSEventType::keyDown || type_ == NSEventType::keyUp; }
  bool isMouseEvent() const;

  NSEvent();

 private:
  NSEventType type_ = NSEventType::applicationDefined;
  NSPoint location_;
  uint64_t modifierFlags_ = 0;
  double timestamp_ = 0;
  long windowNumber_ = 0;
  KeyFields key_;
  long clickCount_ = 0;
  double pressure_ = 0;
  ScrollFields scroll_;
  short subtype_ = 0;
  long data1_ = 0, data2_ = 0;
  long buttonNumber_ = 0;
  GestureFields gesture_;
  runtime::Id trackingArea_;
};

}  // namespace appkit
