// The least the app module needs of the intro music until its owner is built: it keeps its play
// session and muted state but plays no sound. The hardware facts and the sample are read from
// Linux itself (/proc, sysconf, statvfs, the screens).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

class IntroMusic {
 public:
  static IntroMusic& shared();
  void play(const std::map<std::string, double>& cues, bool muted);
  void setMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  void stop(double fade);
  // Raised by every play and stop, so a pending start can tell it is stale.
  long session() const { return session_; }

 private:
  bool muted_ = false;
  long session_ = 0;
};
