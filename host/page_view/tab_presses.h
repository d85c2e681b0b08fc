// The press and switch notes shared by the native tab press (main thread) and the UI's tab list
// (its JavaScript thread), as plain functions under one lock: a native press on a tab gets a
// number the UI claims by tab key and time stamp; the UI notes which press a switch belongs to,
// and the view that becomes visible takes that note. Each list keeps its 64 newest entries.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A native press on the tab (stamp: the event's time in milliseconds): its number, from 1.
uint64_t VeltoTabPressBegan(const char* key, double stampMs);
// The oldest unheard press of the key within 0.5 ms of the stamp, taken; 0 when none.
uint64_t VeltoTabPressClaim(const char* key, double stampMs);
// Takes the unheard presses numbered up to `number` from the front, oldest first, as many as fit
// in `out` (`capacity`); answers how many were taken.
size_t VeltoTabPressesTakeUnheard(uint64_t number, uint64_t* out, size_t capacity);
// Notes that the switch to the tab belongs to the press (replacing the key's earlier note).
void VeltoTabSwitchNote(const char* key, uint64_t press);
// The press of the key's newest switch note, taken with every older note; 0 when none.
uint64_t VeltoTabSwitchTake(const char* key);
// Forgets the switch notes of a press (never of press 0).
void VeltoTabSwitchesForget(uint64_t press);
// The tabs the UI shows in splits (count 0 or no keys: none).
void VeltoTabSplitsSet(const char* const* keys, size_t count);
bool VeltoTabInSplit(const char* key);

}
