// The Riredo window's system-wide hot key: the chord of the "newRiredoVelto" menu item, grabbed
// while the browser is not the active app and the user lets the shortcut work from any app. A
// press tells the UI ("riredoVeltoGlobalShortcut") and sends it the command as the menu item
// would; the window the UI then opens is shown as summoned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"

class RiredoVeltoHotKey {
 public:
  // A key code of the keyboard (the X server's) and the chord's modifier bits (hotkey::Modifier).
  struct Chord {
    uint32_t keyCode;
    uint32_t modifiers;
    bool operator==(const Chord&) const = default;
  };

  static RiredoVeltoHotKey& shared();
  // Whether the UI's own binding of "newRiredoVelto" holds the Function key.
  static bool& bindingHoldsFunction();
  static bool holdsFunction(const std::map<std::string, std::vector<std::vector<std::string>>>& shortcuts);
  // The chord of a key equivalent and its modifier mask, or none when it can't be a global one.
  // `keyCodeFor` names the key that types a character on the current layout.
  using KeyCodes = std::function<std::optional<uint32_t>(char32_t)>;
  static std::optional<Chord> chordOf(const std::string& keyEquivalent, uint64_t modifierMask, const KeyCodes& keyCodeFor);
  static std::optional<Chord> chord();
  static bool isFunctionKey(const std::string& keyEquivalent);

  void start();
  void update();
  // Whether a press waits (less than 2 s old); taken at most once.
  bool takePress();
  void press();

  bool started() const { return started_; }
  const std::optional<Chord>& registered() const { return registered_; }

  static void resetForTesting();

 private:
  RiredoVeltoHotKey() = default;
  std::optional<Chord> registered_;
  std::optional<Chord> heldBack_;
  bool hotKey_ = false;
  std::optional<foundation::Clock::TimePoint> pressedAt_;
  bool started_ = false;
  std::vector<uint64_t> observers_;
};
