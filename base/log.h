// The system's log: each line starts with its area tag ("[velto] ", "[webkit]") and goes to the
// system log stand-in, and to standard error when the caller asks. Secrets never pass through it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::log {

enum class To { SystemLog, SystemLogAndStderr };

// Writes `tag` immediately followed by `message` (the tag carries its own trailing blank, if any).
void line(std::string_view tag, std::string_view message, To to = To::SystemLog);

// printf-style convenience over line().
void linef(std::string_view tag, To to, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Where the system log's lines go: by default appended to the file named by the environment
// variable VELTO_SYSTEM_LOG, or kept nowhere. Tests capture lines with a sink of their own.
using Sink = std::function<void(const std::string& line)>;
void setSink(Sink sink);
void resetSink();

// Lines kept by a capture while it lives, for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  std::vector<std::string> lines() const;

 private:
  struct State;
  State* state_;
};

}  // namespace velto::log
