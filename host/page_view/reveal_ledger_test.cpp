/*
 * Replays events through fresh ledgers and checks each answer. Key cases trace one key from down
 * to up, then check that no bit is left. The press case walks a button across windows, buttons and
 * the gap's end. Modifier cases compare ModifierIsDown with flag words.
 */
#include "host/page_view/reveal_ledger.h"

#include <gtest/gtest.h>

namespace {

using velto_reveal_ledger::KeyLedger;
using velto_reveal_ledger::PressLedger;

// A key's events in turn, each with whether a gap holds the window then, and what is held back.
TEST(RevealLedgerTest, AKeyHeldBackAtItsDownLosesItsRepeatsAndItsUp) {
  struct Step {
    bool down, repeat, inGap, holder;
    // The expected answer of Swallows for this event.
    bool held;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"typed outside a gap", {{true, false, false, false, false}, {false, false, false, false, false}}},
      {"typed in a gap, released after it", {{true, false, true, false, true}, {false, false, false, false, true}}},
      {"held into a gap: repeats held, the up reaches its holder",
       {{true, false, false, false, false}, {true, true, true, false, true}, {true, true, false, false, true},
        {false, false, false, true, false}}},
      {"held into a gap, released elsewhere", {{true, false, false, false, false}, {true, true, true, false, true},
                                              {false, false, false, false, true}}},
      {"an up without its down, in a gap", {{false, false, true, false, true}}},
      {"a repeat whose down passed goes on passing",
       {{true, false, false, false, false}, {true, true, false, false, false}, {false, false, true, false, false}}},
  };
  for (const Case& c : cases) {
    KeyLedger ledger;
    // Key code 12 in every case, with the steps run in order on one ledger.
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(ledger.Swallows(12, s.down, s.repeat, s.inGap, s.holder), s.held) << c.name << ", step " << i;
    }
    // Every case ends with an up, which must leave both bits clear.
    EXPECT_FALSE(ledger.passed[12] || ledger.swallowed[12]) << c.name << ": an up forgets the key";
  }
  // Keys are told apart by the low byte of their code.
  KeyLedger ledger;
  // 0x101 and 0x1 share their low byte, so this down lands in slot 1.
  ledger.Swallows(0x101, true, false, true, false);
  EXPECT_TRUE(ledger.swallowed[1]);
}

TEST(RevealLedgerTest, ThePressOfAHeldBackDownIsHeldBackUntilItsReleaseInItsWindow) {
  PressLedger ledger;
  using K = PressLedger::Kind;
  EXPECT_TRUE(ledger.Swallows(0, K::down, 7, true));
  // The drag follows the held-back down in window 7 even though overPage is false.
  EXPECT_TRUE(ledger.Swallows(0, K::drag, 7, false));
  EXPECT_FALSE(ledger.Swallows(0, K::drag, 8, false)) << "another window";
  EXPECT_FALSE(ledger.Swallows(1, K::up, 7, false)) << "another button";
  EXPECT_TRUE(ledger.Swallows(0, K::up, 7, false)) << "after the gap closed";
  // The first up ended the hold, so a second up passes.
  EXPECT_FALSE(ledger.Swallows(0, K::up, 7, false));
  // 33 wraps to button 1: a down not over a page clears its bit and passes, while one over a page
  // sets it.
  EXPECT_FALSE(ledger.Swallows(33, K::down, 7, false));
  EXPECT_TRUE(ledger.Swallows(33, K::down, 7, true));
  EXPECT_TRUE(ledger.held & (1u << 1)) << "button numbers wrap at 32";
}

TEST(RevealLedgerTest, AModifierKeyIsDownWhenItsSideSaysSo) {
  struct Case {
    uint16_t key;
    uint64_t flags;
    bool down;
  };
  const Case cases[] = {
      {55, 0x100008, true},   // left ⌘ pressed
      {55, 0x100010, false},  // right ⌘ still held: the left one went up
      {54, 0x100010, true},
      {56, 0, false},
      {56, 0x20000, true},  // the flag without device bits
      {57, 0x10000, true},  // Caps Lock follows its flag
      {57, 0, false},
      {63, 0x800000, true},
      {59, 0x40001, true},
      {62, 0x40001, false},
      {10, 0xffffff, false},  // not a modifier
  };
  for (const Case& c : cases) EXPECT_EQ(velto_reveal_ledger::ModifierIsDown(c.key, c.flags), c.down) << c.key << " " << c.flags;
}

}  // namespace
