/*
 * Sends each tagged log line, under one global recursive lock, to the installed sink or else to
 * the file VELTO_SYSTEM_LOG names, to every live Capture, and to standard error on request. A
 * Capture adds its line store to a shared list when made and drops it when destroyed, so it holds
 * only lines logged while it lives. linef formats printf-style and hands the text to line.
 */
#include "base/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace velto::log {

namespace {

// Each capture's lines have their own mutex, so lines() reads them without taking the global log
// lock.
struct CaptureStore {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Recursive, so a sink that itself logs doesn't deadlock.
std::recursive_mutex& lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

Sink& currentSink() {
  static Sink sink;
  return sink;
}

std::vector<CaptureStore*>& captures() {
  static std::vector<CaptureStore*> list;
  return list;
}

// Loops over partial writes and retries on EINTR; any other error drops the rest of the text.
void writeFully(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// The stand-in for the system log: one line appended per call to the file VELTO_SYSTEM_LOG names.
void defaultSink(const std::string& text) {
  const char* path = getenv("VELTO_SYSTEM_LOG");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeFully(fd, text + "\n");
  close(fd);
}

}  // namespace

struct Capture::State : CaptureStore {};

void line(std::string_view tag, std::string_view message, To to) {
  std::string text;
  text.reserve(tag.size() + message.size());
  text.append(tag).append(message);

  // The lock spans the sink, the captures and standard error, so lines from different threads
  // reach each of them in the same order and never interleave.
  std::lock_guard<std::recursive_mutex> guard(lock());
  if (currentSink())
    currentSink()(text);
  else
    defaultSink(text);
  for (CaptureStore* capture : captures()) {
    std::lock_guard<std::mutex> captureGuard(capture->mutex);
    capture->lines.push_back(text);
  }
  // Only standard error and the default file get a newline; sinks and captures receive the bare
  // text.
  if (to == To::SystemLogAndStderr) writeFully(STDERR_FILENO, text + "\n");
}

void linef(std::string_view tag, To to, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // The first vsnprintf consumes args, hence the copy. "%s %d" with "two", 2 measures 5, formats
  // into 6 bytes to leave room for the NUL, then trims to 5. A size of 0 or less logs the tag
  // alone.
  int size = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message;
  if (size > 0) {
    message.resize(static_cast<size_t>(size) + 1);
    vsnprintf(message.data(), message.size(), format, again);
    message.resize(static_cast<size_t>(size));
  }
  va_end(again);
  line(tag, message, to);
}

void setSink(Sink sink) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  currentSink() = std::move(sink);
}

void resetSink() { setSink(nullptr); }

// A capture listens beside the sink rather than replacing it, so captures nest and may end in
// any order.
Capture::Capture() : state_(new State) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  captures().push_back(state_);
}

Capture::~Capture() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock());
    auto& list = captures();
    list.erase(std::remove(list.begin(), list.end(), static_cast<CaptureStore*>(state_)), list.end());
  }
  // Freed only after it has left the list, so no line() can still write into it.
  delete state_;
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->lines;
}

}  // namespace velto::log
