#include "shell/neighbours/quit_neighbours.h"

namespace MenuState {
State& current() {
  static State state;
  return state;
}
}  // namespace MenuState

