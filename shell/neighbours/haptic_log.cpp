/*
 * Appends timestamped words to haptics.log in the data folder, only for a background host. Writing
 * happens on a private serial queue, so notes stay in order off the caller's thread.
 */
#include "shell/neighbours/haptic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "base/files.h"
#include "platform/foundation/dispatch.h"
#include "shell/services/services_host.h"

namespace HapticLog {
namespace {
constexpr off_t kLimit = 65536;
dispatch::Queue& queue() {
  static auto* q = new dispatch::Queue(dispatch::Queue::serial("velto.haptic-log"));
  return *q;
}
}  // namespace

void note(const std::string& word) {
  auto host = services::ServicesHost::current();
  // Both host callbacks are optional; a missing one means nothing is logged.
  if (!(host.background && host.background()) || !host.dataDirectory) return;
  auto folder = host.dataDirectory();
  if (!folder || folder->empty()) return;
  std::string path = velto::files::joinPath(*folder, "haptics.log");
  queue().async([path, word] {
    // O_NOFOLLOW refuses a symlink at the log path, and O_APPEND keeps each line at the end.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    struct stat info{};
    // The size cap is checked before writing, so the file can end one line past 65536 bytes.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < kLimit) {
      std::time_t now = std::time(nullptr);
      char date[64];
      std::tm parts{};
      ::gmtime_r(&now, &parts);
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &parts);
      std::string line = std::string(date) + " " + word + "\n";
      ssize_t ignored = ::write(fd, line.data(), line.size());
      (void)ignored;
    }
    ::close(fd);
  });
}

}  // namespace HapticLog

namespace HapticLog::testing {
void flush() {
  queue().sync([] {});
}
}  // namespace HapticLog::testing
