/*
 * Placeholder intro music: play records the muted state, and play and stop only advance the
 * session counter.
 */
#include "shell/neighbours/app_module_neighbours.h"

#include "platform/foundation/dispatch.h"

IntroMusic& IntroMusic::shared() {
  static IntroMusic* music = new IntroMusic();
  return *music;
}

void IntroMusic::play(const std::map<std::string, double>&, bool muted) {
  muted_ = muted;
  ++session_;
}

void IntroMusic::stop(double) { ++session_; }
