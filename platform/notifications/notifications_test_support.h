// For tests that run against the real notification daemon of scripts/with-notification-service:
// its own control program, to look at what it shows and to click or close it as a user would.
#pragma once

#include <string>

#include "base/command_testing.h"

namespace notifications::testing {

// Runs the daemon's control program with these arguments and answers its output, trailing blanks
// and line ends cut; empty when it can't be run.
inline std::string daemonControl(const std::string& arguments) {
  std::string out = velto::testing::runCommand("dunstctl " + arguments + " 2>/dev/null").output;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace notifications::testing
