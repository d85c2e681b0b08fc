/*
 * Formats and appends activation-log records: a UTC date line with the message, then at most
 * kMaxStackLines indented stack lines. Each record is opened, written and closed on its own in
 * append mode. LogWithSymbols and LogActivation write on the caller's thread. LogLater captures
 * only return addresses and leaves symbolising and writing to a serial queue, which
 * FlushActivationLog waits on. Stack lines set by a test, read under the overrides lock, take the
 * place of a captured stack.
 */
#include "host/diagnostics/activation_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "host/diagnostics/diagnostics_internal.h"
#include "host/diagnostics/instance.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace velto_host {
namespace diagnostics {
namespace {

constexpr int kMaxStackLines = 40;

std::string DateLine() {
  time_t seconds = static_cast<time_t>(foundation::Clock::wallMillis() / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

void Append(const std::string& record) {
  auto path = InDataFolder("activation.log");
  if (!path) return;
  // One write per record, at the end, so records of both writers never interleave.
  int fd = open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const char* data = record.data();
  size_t left = record.size();
  // write may accept only part of the record; the loop carries on from there and stops on an error
  // or a zero-byte write, leaving the record partial.
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

std::string Record(const std::string& message, const std::vector<std::string>& symbols) {
  std::string record = DateLine() + " " + message + "\n";
  int count = 0;
  for (const auto& line : symbols) {
    // The check fails for counts 0 to 39 and breaks at the 41st line, so at most 40 stack lines
    // follow the date line.
    if (count++ == kMaxStackLines) break;
    record += "    " + line + "\n";
  }
  return record;
}

std::vector<std::string> Symbolise(void* const* frames, int count) {
  std::vector<std::string> lines;
  char** names = backtrace_symbols(frames, count);
  if (!names) return lines;
  for (int i = 0; i < count; ++i) lines.emplace_back(names[i]);
  std::free(names);
  return lines;
}

dispatch::Queue& LogQueue() {
  // Allocated and never deleted, so the queue is never destroyed during static destruction at
  // exit.
  static auto* queue = new dispatch::Queue(dispatch::Queue::serial("velto.activation-log"));
  return *queue;
}

}  // namespace

void LogWithSymbols(const std::string& message, const std::vector<std::string>& symbols) {
  Append(Record(message, symbols));
}

std::vector<std::string> StackSymbols() {
  {
    std::lock_guard<std::mutex> guard(overrides().lock);
    if (overrides().stackSymbols) return overrides().stackSymbols();
  }
  // One slot more than kMaxStackLines, so up to 40 frames remain after this function's own frame
  // is dropped.
  void* frames[kMaxStackLines + 1];
  int count = backtrace(frames, kMaxStackLines + 1);
  // Leave out this function's own frame.
  return count > 1 ? Symbolise(frames + 1, count - 1) : std::vector<std::string>{};
}

void LogLater(const std::string& message) {
  std::vector<std::string> stood;
  {
    std::lock_guard<std::mutex> guard(overrides().lock);
    if (overrides().stackSymbols) stood = overrides().stackSymbols();
  }
  std::vector<void*> frames(kMaxStackLines + 1);
  // When a test has set stack lines, no backtrace is taken; count stays 0 and the frame list ends
  // up empty.
  int count = stood.empty() ? backtrace(frames.data(), static_cast<int>(frames.size())) : 0;
  frames.resize(count > 0 ? static_cast<size_t>(count) : 0);
  LogQueue().async([message, frames = std::move(frames), stood = std::move(stood)] {
    // The first captured frame is LogLater itself and is dropped; with one frame or none, the set
    // lines are used, possibly empty.
    auto symbols = stood.empty() && frames.size() > 1
                       ? Symbolise(frames.data() + 1, static_cast<int>(frames.size()) - 1)
                       : stood;
    Append(Record(message, symbols));
  });
}

void FlushActivationLog() {
  LogQueue().sync([] {});
}

// A plain substring match on each line; the first hit answers true.
bool FromChromium(const std::vector<std::string>& symbols) {
  for (const auto& line : symbols) {
    if (line.find("Chromium Framework") != std::string::npos) return true;
  }
  return false;
}

}  // namespace diagnostics

void LogActivation(const std::string& message) { diagnostics::Append(diagnostics::Record(message, {})); }

}  // namespace velto_host
