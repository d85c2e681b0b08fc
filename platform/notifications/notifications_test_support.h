// For tests that run against the real notification daemon of scripts/with-notification-service:
// its own control program, to look at what it shows and to click or close it as a user would.
#pragma once

#include <cstdio>
#include <string>

namespace notifications::testing {

// Runs the daemon's control program with these arguments and answers its output, trailing blanks
// and line ends cut; empty when it can't be run.
inline std::string daemonControl(const std::string& arguments) {
  std::string out;
  FILE* pipe = ::popen(("dunstctl " + arguments + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace notifications::testing
