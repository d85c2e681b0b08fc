#include "host/pip/gesture_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "base/strings.h"
#include "platform/foundation/clock.h"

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

// The local time of now as "HH:mm:ss.SSS".
std::string stampNow() {
  int64_t ms = foundation::Clock::wallMillis();
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
           static_cast<int>(ms % 1000));
  return text;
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
  r.lines.push_back(stampNow() + " " + message);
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
