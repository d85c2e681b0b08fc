// Tests run other programs (xclip, zbarimg, dunstctl, a client of the control socket) and read
// what they print: one helper that runs a shell command and answers its status and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace velto::testing {

struct CommandResult {
  int status = -1;  // the exit status; -1 when the command couldn't run or didn't exit
  std::string output;
};

// Runs `command` through the shell and waits for it; its standard output whole.
inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

}  // namespace velto::testing
