/*
 * Serialises file access between processes with flock on the parent folders of the paths involved:
 * shared locks for read, exclusive for write and move. A Coordinator opens and locks the folders,
 * polling every 5 ms while another holder has them, until it succeeds or is cancelled. With a
 * SyncCoordination, run registers the coordinator, arms a timer that cancels it after the timeout
 * unless the work has begun, and gives the access a gate that admits the work only if neither the
 * timer nor cancelAll came first. Without one, plain waits for as long as the lock is held.
 */
#include "sync/coordination.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"

namespace sync_app {

namespace {

// Examples: "a/b/" trims to "a/b" and gives "a"; "file" gives "."; "/x" and "/" give "/".
std::string parentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

// Holds the folder locks of one access while it lasts.
class SyncCoordination::Coordinator {
 public:
  // Any locks still held are dropped when the coordinator goes away.
  ~Coordinator() { release(); }

  void cancel() {
    std::lock_guard guard(m_);
    cancelled_ = true;
    cv_.notify_all();
  }

  // Waits for the locks; false when cancelled first. Throws the folder's error.
  bool acquire(std::vector<std::string> folders, bool exclusive) {
    std::sort(folders.begin(), folders.end());  // one order, so two moves can't deadlock
    // Duplicates are dropped because two separate opens of one folder conflict under flock, so a
    // move within a single folder would otherwise wait on itself.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders) {
      int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        // errno is saved before release(), since close could overwrite it; the locks taken so far
        // are dropped before throwing.
        int e = errno;
        release();
        throwErrno(e, folder);
      }
      fds_.push_back(fd);
      for (;;) {
        // A non-blocking try lets the loop check for cancellation between attempts.
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
          int e = errno;
          release();
          throwErrno(e, folder);
        }
        std::unique_lock guard(m_);
        // Another holder: look again shortly, unless cancelled meanwhile.
        if (cv_.wait_for(guard, std::chrono::milliseconds(5), [&] { return cancelled_; })) {
          guard.unlock();
          release();
          return false;
        }
      }
    }
    std::lock_guard guard(m_);
    // A cancel that lands after the last lock was taken still counts: the locks are dropped and
    // the access is refused.
    if (cancelled_) {
      release();
      return false;
    }
    return true;
  }

  void release() {
    for (int fd : fds_) ::close(fd);  // closing drops the lock
    fds_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::vector<int> fds_;
};

std::shared_ptr<SyncCoordination> SyncCoordination::make(double timeoutSeconds) {
  // The constructor is private and the object is created in a shared_ptr, so shared_from_this
  // works inside run.
  return std::shared_ptr<SyncCoordination>(new SyncCoordination(timeoutSeconds));
}

void SyncCoordination::run(const std::shared_ptr<Coordinator>& coordinator,
                           const std::function<void(const std::function<bool()>& gate)>& access) {
  {
    std::lock_guard guard(lock_);
    // After cancelAll, and until resume, new operations fail with TimedOut before they wait at
    // all.
    if (cancelled_) throw TimedOut();
    // Listing the coordinator lets cancelAll reach it while it waits.
    active_[coordinator.get()] = coordinator;
  }
  auto attempt = std::make_shared<Attempt>();
  auto self = shared_from_this();
  auto delay = std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(timeout_));
  std::weak_ptr<Coordinator> weakCoordinator = coordinator;
  // The timer keeps the coordination alive through self but holds the coordinator only weakly, so
  // a finished access isn't kept around.
  dispatch::Queue::global(dispatch::QoS::utility).after(delay, [self, attempt, weakCoordinator] {
    {
      std::lock_guard guard(self->lock_);
      if (attempt->started || attempt->finished) return;  // begun work is never interrupted
      attempt->expired = true;
    }
    if (auto c = weakCoordinator.lock()) c->cancel();
  });
  std::exception_ptr failure;
  try {
    // The gate and the timer decide under lock_, so exactly one of them wins: once started is set
    // the timer does nothing, and once expired is set the gate refuses.
    access([&] {
      std::lock_guard guard(lock_);
      if (attempt->expired || cancelled_) return false;
      attempt->started = true;
      return true;
    });
  } catch (...) {
    failure = std::current_exception();
  }
  bool started, expired, cancelled;
  {
    std::lock_guard guard(lock_);
    attempt->finished = true;  // the pending expiry does nothing now
    active_.erase(coordinator.get());
    started = attempt->started;
    expired = attempt->expired;
    cancelled = cancelled_;
  }
  // Once the work has begun, only its own outcome counts; before that, an expiry or cancelAll
  // turns any result, even a folder error, into TimedOut.
  if (started) {
    if (failure) std::rethrow_exception(failure);
    return;
  }
  if (expired || cancelled) throw TimedOut();
  if (failure) std::rethrow_exception(failure);
  throwErrno(ECANCELED, "the coordinated access ended without access");
}

namespace {

// One access: wait for the folders' locks, then run the work if the gate lets it.
void coordinate(const std::shared_ptr<SyncCoordination::Coordinator>& coordinator, std::vector<std::string> folders,
                bool exclusive, const std::function<bool()>& gate, const std::function<void()>& work) {
  // False means the wait was cancelled; run then turns that into TimedOut.
  if (!coordinator->acquire(std::move(folders), exclusive)) return;
  // Drops the locks on every way out, including a refused gate and a throwing work.
  struct Release {
    SyncCoordination::Coordinator* c;
    ~Release() { c->release(); }
  } release{coordinator.get()};
  // A null gate comes from plain and means the work always runs once the locks are held.
  if (gate && !gate()) return;
  work();
}

void plain(const std::shared_ptr<SyncCoordination::Coordinator>& coordinator, std::vector<std::string> folders,
           bool exclusive, const std::function<void()>& work) {
  bool ran = false;
  coordinate(coordinator, std::move(folders), exclusive, nullptr, [&] {
    ran = true;
    work();
  });
  // ran stays false only when acquire reports a cancellation.
  if (!ran) throwErrno(ECANCELED, "the coordinated access ended without access");
}

}  // namespace

void SyncCoordination::read(const std::shared_ptr<SyncCoordination>& coordination, const std::string& path,
                            const Work& work) {
  auto coordinator = std::make_shared<Coordinator>();
  std::vector<std::string> folders{parentOf(path)};
  // With no coordination the wait has no time-out.
  if (!coordination) return plain(coordinator, folders, false, [&] { work(path); });
  coordination->run(coordinator, [&](const std::function<bool()>& gate) {
    coordinate(coordinator, folders, false, gate, [&] { work(path); });
  });
}

void SyncCoordination::write(const std::shared_ptr<SyncCoordination>& coordination, const std::string& path,
                             const Work& work) {
  auto coordinator = std::make_shared<Coordinator>();
  std::vector<std::string> folders{parentOf(path)};
  if (!coordination) return plain(coordinator, folders, true, [&] { work(path); });
  coordination->run(coordinator, [&](const std::function<bool()>& gate) {
    coordinate(coordinator, folders, true, gate, [&] { work(path); });
  });
}

void SyncCoordination::move(const std::shared_ptr<SyncCoordination>& coordination, const std::string& source,
                            const std::string& destination, const MoveWork& work) {
  auto coordinator = std::make_shared<Coordinator>();
  // Both parents are locked exclusively; when source and destination share a parent it is locked
  // once.
  std::vector<std::string> folders{parentOf(source), parentOf(destination)};
  if (!coordination) return plain(coordinator, folders, true, [&] { work(source, destination); });
  coordination->run(coordinator, [&](const std::function<bool()>& gate) {
    coordinate(coordinator, folders, true, gate, [&] { work(source, destination); });
  });
}

void SyncCoordination::cancelAll() {
  std::vector<std::shared_ptr<Coordinator>> waiting;
  {
    std::lock_guard guard(lock_);
    // The flag is set first so that gates refuse and run rejects new operations; the coordinators
    // are cancelled outside lock_, because each one takes its own mutex.
    cancelled_ = true;
    for (auto& [key, c] : active_) waiting.push_back(c);
  }
  for (auto& c : waiting) c->cancel();
}

void SyncCoordination::resume() {
  std::lock_guard guard(lock_);
  // Only new operations are affected; waits already cancelled stay ended.
  cancelled_ = false;
}

bool isMissing(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == std::errc::no_such_file_or_directory;
  } catch (const std::nested_exception& n) {
    // An exception thrown with std::throw_with_nested is unwrapped recursively until a
    // system_error or a non-nested exception is reached.
    return isMissing(n.nested_ptr());
  } catch (...) {
    return false;
  }
}

}  // namespace sync_app
