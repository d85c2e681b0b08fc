// The bookkeeping that keeps input of a reveal gap together: a key whose down was held back loses
// its repeats and its up too (only the responder that held a repeating key gets its up), and the
// drags and release of a held-back mouse press are held back with it, even after the gap closed.
#pragma once

#include <bitset>
#include <cstdint>

namespace velto_reveal_ledger {

struct KeyLedger {
  std::bitset<256> passed;     // the key's down went to its target
  std::bitset<256> swallowed;  // the key's down or a repeat of it was held back

  // Whether this event of the key is held back. `inGap`: a page is on screen ahead and the
  // window's first responder is in a tab page; `holder`: that responder held the key repeating.
  bool Swallows(uint16_t keyCode, bool down, bool repeat, bool inGap, bool holder);
};

struct PressLedger {
  uint32_t held = 0;  // bit b: a held-back down of button b is still held
  long windowNumbers[32] = {};

  enum class Kind { down, up, drag };
  bool Swallows(long button, Kind kind, long windowNumber, bool overPage);
};

// A modifier key's own device bit, the other side's, and the generic flag; zeros for other keys.
struct ModifierMasks {
  uint64_t thisSide = 0, otherSide = 0, flag = 0;
};
ModifierMasks ModifierKeyOf(uint16_t keyCode);
// Whether a flags-changed event of the key says the key went down.
bool ModifierIsDown(uint16_t keyCode, uint64_t modifierFlags);

}  // namespace velto_reveal_ledger
