// The least the quit flow needs of the menus and the window manager until they are built: the
// menu state the UI last pushed (tests set it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace MenuState {
struct State {
  bool warnBeforeQuitting = false;
  bool linksOpenInRiredoVelto = false;
  bool riredoVeltoShortcutFromAnyApp = false;
  int64_t downloadsInProgress = 0;
};
State& current();  // main thread only
}  // namespace MenuState

