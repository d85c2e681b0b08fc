/*
 * Appends timestamped lines to a log file only when the services host reports a background
 * instance with a non-empty data folder. note() builds the line on the caller's thread and hands
 * the file work to one serial queue, which opens, checks and appends for each line. The path is
 * looked up once under a lock and cached, including the answer that logging is off. The testing
 * helpers drain the queue and clear that cache.
 */
#include "shell/reports/haptic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "shell/services/services_host.h"

namespace HapticLog {
namespace {

// Writes stop once the file reaches this many bytes, but a line still goes in while the size is
// just under it, so the file can end slightly past the limit.
constexpr off_t kLimit = 65536;

dispatch::Queue& queue() {
  // The queue is allocated once and never destroyed, so it stays usable while the program shuts
  // down.
  static auto* q = new dispatch::Queue(dispatch::Queue::serial("velto.haptic-log"));
  return *q;
}

std::mutex gPathLock;
// The outer optional is empty until the first lookup; an empty inner optional means logging is
// off.
std::optional<std::optional<std::string>> gPath;  // found once: a path, or logging off

std::optional<std::string> path() {
  std::lock_guard<std::mutex> lock(gPathLock);
  if (!gPath) {
    auto host = services::ServicesHost::current();
    std::optional<std::string> found;
    if (host.background && host.background() && host.dataDirectory) {
      auto folder = host.dataDirectory();
      if (folder && !folder->empty()) found = velto::files::joinPath(*folder, "haptics.log");
    }
    gPath = found;
  }
  return *gPath;
}

std::string dateText() {
  std::time_t now = static_cast<std::time_t>(foundation::Clock::wallMillis() / 1000);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return date;
}

}  // namespace

void note(const std::string& note) {
  auto file = path();
  if (!file) return;
  std::string line = dateText() + " " + note + "\n";
  // The path and the line are copied into the task because it runs after note() has returned.
  queue().async([file = *file, line] {
    // Never through a link put in the log's place.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    struct stat info{};
    // Only a regular file under the limit is written to. For a directory, a device or a full log
    // the line is dropped.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < kLimit)
      (void)velto::files::writeAndFlush(fd, line);
    ::close(fd);
  });
}

}  // namespace HapticLog

namespace HapticLog::testing {

// An empty task on a serial queue runs only after every task queued before it, so this waits for
// those writes.
void flush() { queue().sync([] {}); }

void forgetPath() {
  std::lock_guard<std::mutex> lock(gPathLock);
  gPath.reset();
}

}  // namespace HapticLog::testing
