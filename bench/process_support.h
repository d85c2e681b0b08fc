// Starting the programs the benchmarks measure as real processes: standard output on a pipe, an
// optional line channel on descriptor 3, a clean environment with a scratch HOME, and a bounded
// line reader.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velto_bench {

struct Child {
  pid_t pid = -1;
  int channel = -1;  // our end of the socket pair on the child's descriptor 3, or -1
  int out = -1;      // the child's standard output
  std::string buffered;
};

// Starts `argv` in `folder` with `env` ("NAME=value") added to a minimal environment.
Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& folder,
            bool channel);
// Reads one line (without its line feed) from `fd`; empty with `ok` false at the end or after 30 s.
std::string readLine(Child& child, int fd, bool& ok);
bool writeAll(int fd, const std::string& bytes);
// Kills the child and reaps it.
void stop(Child& child);
// A fresh folder under the system's temporary folder.
std::string scratchFolder();

}  // namespace velto_bench
