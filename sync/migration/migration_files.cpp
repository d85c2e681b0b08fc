/*
 * Implements the migration's durable file write and the test hooks it reports to. The step
 * observer and the fault hook live in function-local statics behind one shared mutex. injected and
 * reached copy the hook out under that lock and call the copy after releasing it. So a running
 * hook cannot deadlock by replacing itself, and it cannot be destroyed by a concurrent setFault.
 * writeDurably goes through a per-process temporary file beside the target: create, write, fsync,
 * rename, then fsync the folder so the rename itself is on disk. Each success is announced through
 * reached.
 */
#include "sync/migration/migration_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "sync/migration/migration_files_testing.h"
#include "sync/migration/paths.h"

namespace MigrationFiles {
namespace testing {
namespace {

// Function-local statics are built on first use, so the hooks are ready even when a test installs
// one before any other code in this file runs.
std::mutex& hookLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(std::string_view)>& observer() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
Fault& fault() {
  static Fault hook;
  return hook;
}

}  // namespace

void setStepObserver(std::function<void(std::string_view step)> hook) {
  std::lock_guard guard(hookLock());
  observer() = std::move(hook);
}

void setFault(Fault hook) {
  std::lock_guard guard(hookLock());
  fault() = std::move(hook);
}

// With no fault installed, the copied hook is empty and the answer is 0, which lets the operation
// run.
int injected(Operation operation, const std::string& path) {
  Fault hook;
  {
    std::lock_guard guard(hookLock());
    hook = fault();
  }
  return hook ? hook(operation, path) : 0;
}

}  // namespace testing

// Called on every durable write whether or not a test watches. Without an observer it costs one
// lock and one empty-function check.
void reached(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(testing::hookLock());
    hook = testing::observer();
  }
  if (hook) hook(step);
}

namespace {

using MigrationPaths::folderOf;
using MigrationPaths::nameOf;

// Linux's fsync already asks the device to write its own cache; the full flush is the same call.
int flush(int fd, const std::string& path) {
  // An injected fault sets errno and returns -1, exactly as a failing fsync would, so callers take
  // the same failure path either way.
  if (int error = testing::injected(testing::Operation::flush, path)) {
    errno = error;
    return -1;
  }
  return ::fsync(fd);
}

}  // namespace

// O_DIRECTORY makes a non-folder fail to open, and that case is silently skipped. The flag
// parameter is unnamed and unread: per flush's note above, the full and ordinary flushes are the
// same fsync here.
void flushFolder(const std::string& folder, bool) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool writeDurably(const std::optional<std::string>& data, const std::string& to, unsigned mode, bool fullSync) {
  if (!data) return false;
  std::string folder = folderOf(to);
  // For a target "/d/journal.json" and pid 42, the temporary is "/d/.journal.json.42.tmp". Being
  // in the same folder keeps the later rename on one file system, where it replaces the target in
  // a single step.
  std::string temporary = velto::files::joinPath(folder, "." + nameOf(to) + "." + std::to_string(::getpid()) + ".tmp");
  ::unlink(temporary.c_str());
  // The unlink just before clears a temporary left by an earlier writer with this pid, which
  // O_EXCL would otherwise refuse. O_NOFOLLOW refuses a link planted at that name.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (fd < 0) return false;
  // open's mode is reduced by the umask: with umask 077, 0644 would come out as 0600. fchmod sets
  // the exact bits, and the 07777 mask strips anything beyond permission bits.
  bool ok = ::fchmod(fd, mode & 07777) == 0;
  if (ok) {
    if (int error = testing::injected(testing::Operation::write, to)) {
      errno = error;
      ok = false;
    } else {
      // One write call: a short write counts as a failure rather than being continued.
      ssize_t written = ::write(fd, data->data(), data->size());
      // The negative check comes before the cast, so -1 is never turned into a huge unsigned
      // count.
      ok = written >= 0 && static_cast<size_t>(written) == data->size();
    }
  }
  // The contents are flushed before the rename, so the name can never point at data still only in
  // memory.
  if (ok) ok = flush(fd, to) == 0;
  ::close(fd);
  // The rename is the only step that touches the destination. If it or any earlier step fails, the
  // unlink below removes the temporary and the old file stays as it was.
  if (ok && ::rename(temporary.c_str(), to.c_str()) == 0) {
    flushFolder(folder, fullSync);
    reached("wrote " + nameOf(to));
    return true;
  }
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace MigrationFiles
