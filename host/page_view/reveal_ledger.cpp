/*
 * Decides per event whether reveal-gap input is held back. KeyLedger works from the two bits its
 * key's earlier events left. PressLedger uses a held bitmask plus the window of each held-back
 * down. ModifierIsDown reads the flag masks of a flags-changed event.
 */
#include "host/page_view/reveal_ledger.h"

namespace velto_reveal_ledger {

bool KeyLedger::Swallows(uint16_t keyCode, bool down, bool repeat, bool inGap, bool holder) {
  size_t k = keyCode & 0xff;
  bool p = passed[k], s = swallowed[k];
  // A first down starts the key over: it is held back exactly when in a gap.
  if (down && !repeat) {
    passed[k] = !inGap;
    swallowed[k] = inGap;
    return inGap;
  }
  // A repeat of a passed key is held from its first repeat in a gap onward; any other repeat is
  // held if held before or if in a gap.
  if (down) {
    if (p) {
      swallowed[k] = s || inGap;
      return swallowed[k];
    }
    bool hold = s || inGap;
    passed[k] = !hold;
    swallowed[k] = hold;
    return hold;
  }
  // An up forgets the key; for a key held into a gap, only its holder gets the up.
  passed[k] = false;
  swallowed[k] = false;
  if (p && s) return !holder;
  if (p) return false;
  if (s) return true;
  return inGap;
}

bool PressLedger::Swallows(long button, Kind kind, long windowNumber, bool overPage) {
  unsigned b = unsigned(button) % 32;
  uint32_t bit = 1u << b;
  if (kind == Kind::down) {
    held &= ~bit;
    if (!overPage) return false;
    held |= bit;
    windowNumbers[b] = windowNumber;
    return true;
  }
  if (!(held & bit) || windowNumbers[b] != windowNumber) return false;
  if (kind == Kind::up) held &= ~bit;
  return true;
}

ModifierMasks ModifierKeyOf(uint16_t keyCode) {
  switch (keyCode) {
    case 54: return {0x10, 0x8, 0x100000};
    case 55: return {0x8, 0x10, 0x100000};
    case 56: return {0x2, 0x4, 0x20000};
    case 57: return {0, 0, 0x10000};
    case 58: return {0x20, 0x40, 0x80000};
    case 59: return {0x1, 0x2000, 0x40000};
    case 60: return {0x4, 0x2, 0x20000};
    case 61: return {0x40, 0x20, 0x80000};
    case 62: return {0x2000, 0x1, 0x40000};
    case 63: return {0, 0, 0x800000};
    default: return {};
  }
}

bool ModifierIsDown(uint16_t keyCode, uint64_t flags) {
  ModifierMasks m = ModifierKeyOf(keyCode);
  bool generic = (flags & m.flag) != 0;
  bool device = (flags & (m.thisSide | m.otherSide)) != 0;
  if (generic == device) return (flags & m.thisSide) != 0;
  return generic;
}

}  // namespace velto_reveal_ledger
