/*
 * Holds the gesture log in one never-freed ring, a deque of lines under a mutex, that writers and
 * readers on any thread share. NoteGesture formats into a 1024-byte buffer, cutting longer
 * messages, then prefixes the local time and drops the oldest lines past 60.
 */
#include "host/pip/gesture_log.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

#include "base/strings.h"
#include "host/diagnostics/focus_trace.h"

namespace velto_pip {

namespace {

constexpr size_t kGestureLines = 60;

struct Ring {
  std::mutex lock;
  std::deque<std::string> lines;
};

Ring& ring() {
  static auto* r = new Ring();
  return *r;
}

}  // namespace

void NoteGesture(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  Ring& r = ring();
  std::lock_guard<std::mutex> guard(r.lock);
  r.lines.push_back(velto_host::LocalTime() + " " + message);
  while (r.lines.size() > kGestureLines) r.lines.pop_front();
}

std::string GestureLog() {
  Ring& r = ring();
  std::lock_guard<std::mutex> guard(r.lock);
  return velto::strings::join(r.lines, "\n");
}

namespace testing {
void ResetGestureLog() {
  std::lock_guard<std::mutex> guard(ring().lock);
  ring().lines.clear();
}
}  // namespace testing

}  // namespace velto_pip
