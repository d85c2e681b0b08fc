// Dispatch sources. The main run loop polls the descriptors of the main queue's read and write
// sources itself, in the same wait as its wake-up descriptor, and runs their handlers on the main
// thread directly: one poll instead of a hop to another thread and back. One watcher thread polls
// every other source's descriptor (and the signal and process-exit descriptors) and hands each
// event to the source's queue. While a foreign loop (GLib's) does the main thread's waiting, the
// watcher takes the main queue's descriptors too, since the run loop isn't the one waiting then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/dispatch_internal.h"
#include "platform/foundation/run_loop.h"

namespace dispatch {

struct Source::Impl {
  enum class Kind { read, write, signal, processExit };
  Kind kind = Kind::read;
  int fd = -1;   // the watched descriptor (a pidfd for process exits; -1 when polled)
  int signo = 0;
  int pid = 0;
  Queue queue = Queue::main();
  bool mainDescriptor = false;  // a read or write source on the main queue
  Task handler;
  std::function<void(int)> exitHandler;
  Task cancelHandler;

  // Guarded by the watcher's mutex.
  bool cancelled = false;
  bool cancelSent = false;
  bool inFlight = false;      // a handler is queued or running
  bool watching = true;       // still in the watcher's table
  int suspendCount = 0;
  int pendingSignals = 0;
  bool exited = false;
  int exitStatus = -1;
};

namespace {

int gSignalPipe[2] = {-1, -1};

// Whether the run loop polls the main queue's descriptor sources (no foreign loop installed).
std::atomic<bool> gRunLoopPolls{true};

extern "C" void onSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  ssize_t rc = ::write(gSignalPipe[1], &byte, 1);
  (void)rc;  // a full pipe still holds a byte for this signal, so nothing is lost that matters
  errno = saved;
}

int openPidFD(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

void fatal(const char* what) {
  std::fprintf(stderr, "[velto] dispatch source: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

class Watcher {
 public:
  void add(const std::shared_ptr<Source::Impl>& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    start();
    if (source->kind == Source::Impl::Kind::signal) installSignal(source->signo);
    sources_.push_back(source);
    wakeLocked();
    wakeRunLoop(*source);
  }

  void cancel(const std::shared_ptr<Source::Impl>& source) {
    bool send = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (source->cancelled) return;
      source->cancelled = true;
      unwatch(source);
      if (!source->inFlight && !source->cancelSent) send = source->cancelSent = true;
      wakeLocked();
    }
    if (send) sendCancel(source);
  }

  void setCancelHandler(const std::shared_ptr<Source::Impl>& source, Task handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    source->cancelHandler = std::move(handler);
  }

  bool isCancelled(const std::shared_ptr<Source::Impl>& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    return source->cancelled;
  }

  void suspend(const std::shared_ptr<Source::Impl>& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++source->suspendCount;
  }

  void resume(const std::shared_ptr<Source::Impl>& source) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (source->suspendCount > 0) --source->suspendCount;
      wakeLocked();
    }
    wakeRunLoop(*source);
  }

  void setRunLoopPolls(bool polls) {
    std::lock_guard<std::mutex> lock(mutex_);
    gRunLoopPolls.store(polls);
    if (wakeFD_ >= 0) wakeLocked();
  }

  // The main thread's wait: `wakeFD` and the descriptors of the main queue's ready read and write
  // sources, for at most `timeout` (null: no limit). Runs the handlers of the sources whose
  // descriptors are ready, here and now; answers whether any ran.
  bool pollForRunLoop(int wakeFD, const struct timespec* timeout, bool* woken) {
    *woken = false;
    constexpr size_t kInline = 16;
    struct pollfd inlineFDs[kInline];
    std::shared_ptr<Source::Impl> inlinePolled[kInline];
    std::vector<struct pollfd> moreFDs;
    std::vector<std::shared_ptr<Source::Impl>> morePolled;
    struct pollfd* fds = inlineFDs;
    std::shared_ptr<Source::Impl>* polled = inlinePolled;
    size_t count = 0;
    fds[count++] = {wakeFD, POLLIN, 0};
    if (gRunLoopPolls.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& source : sources_) {
        if (!source->mainDescriptor || source->cancelled || source->inFlight || source->suspendCount > 0) continue;
        if (count == kInline && fds == inlineFDs) {
          moreFDs.assign(inlineFDs, inlineFDs + count);
          morePolled.assign(inlinePolled, inlinePolled + count);
          fds = nullptr;
        }
        const short events = source->kind == Source::Impl::Kind::read ? POLLIN : POLLOUT;
        if (fds == nullptr) {
          moreFDs.push_back({source->fd, events, 0});
          morePolled.push_back(source);
        } else {
          fds[count] = {source->fd, events, 0};
          polled[count] = source;
        }
        ++count;
      }
    }
    if (fds == nullptr) {
      fds = moreFDs.data();
      polled = morePolled.data();
    }
    int rc = ::ppoll(fds, count, timeout, nullptr);
    if (rc < 0) {
      if (errno == EINTR) return false;
      fatal("run loop poll");
    }
    *woken = (fds[0].revents & POLLIN) != 0;
    if (rc == 0 || (rc == 1 && *woken)) return false;
    size_t ready = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 1; i < count; ++i) {
        const auto& source = polled[i];
        if (!fds[i].revents || source->cancelled || !source->watching || source->inFlight) continue;
        if (fds[i].revents & POLLNVAL) {
          unwatch(source);  // closed behind the source's back: nothing more can come from it
          continue;
        }
        source->inFlight = true;
        polled[1 + ready++] = source;  // ready ones gather at the front, in table order
      }
    }
    for (size_t i = 1; i <= ready; ++i) run(polled[i]);
    return ready > 0;
  }

 private:
  void start() {  // mutex held
    if (wakeFD_ >= 0) return;
    wakeFD_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFD_ < 0) fatal("eventfd");
    std::thread([this] { loop(); }).detach();
  }

  void wakeLocked() {
    uint64_t one = 1;
    ssize_t rc = ::write(wakeFD_, &one, sizeof one);
    (void)rc;
  }

  void installSignal(int signo) {  // mutex held
    if (gSignalPipe[0] < 0) {
      if (::pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) fatal("pipe");
    }
    SignalUse& use = signals_[signo];
    if (use.count++ > 0) return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signo, &action, &use.previous) != 0) fatal("sigaction");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }

  void unwatch(const std::shared_ptr<Source::Impl>& source) {  // mutex held
    if (!source->watching) return;
    source->watching = false;
    sources_.erase(std::find(sources_.begin(), sources_.end(), source));
    if (source->kind == Source::Impl::Kind::signal) {
      SignalUse& use = signals_[source->signo];
      if (--use.count == 0) ::sigaction(source->signo, &use.previous, nullptr);
    }
    if (source->kind == Source::Impl::Kind::processExit && source->fd >= 0) {
      ::close(source->fd);
      source->fd = -1;
    }
  }

  void sendCancel(const std::shared_ptr<Source::Impl>& source) {
    source->queue.async([source] {
      Task handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = std::move(source->cancelHandler);
        source->cancelHandler = nullptr;
        // Let go of what the handlers hold (often the source itself).
        source->handler = nullptr;
        source->exitHandler = nullptr;
      }
      if (handler) handler();
    });
  }

  void deliver(const std::shared_ptr<Source::Impl>& source) {  // mutex held
    source->inFlight = true;
    source->queue.async([this, source] { run(source); });
  }

  // Runs the handler of a source marked in flight, on the thread of its queue.
  void run(const std::shared_ptr<Source::Impl>& source) {
    {
      bool live;
      Task handler;
      std::function<void(int)> exitHandler;
      int status;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        live = !source->cancelled;
        handler = source->handler;
        exitHandler = source->exitHandler;
        status = source->exitStatus;
      }
      if (live) {
        if (exitHandler) {
          exitHandler(status);
        } else if (handler) {
          handler();
        }
      }
      bool send = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        source->inFlight = false;
        if (source->cancelled && !source->cancelSent) send = source->cancelSent = true;
        if (source->exited) unwatch(source);  // a process ends once
        // The watcher polls the source again from now on; the run loop rebuilds its table anyway.
        if (!source->mainDescriptor || !gRunLoopPolls.load()) wakeLocked();
      }
      if (send) sendCancel(source);
    }
  }

  // A main-queue descriptor source that changed off the main thread: the run loop's wait must
  // start again to include it.
  static void wakeRunLoop(const Source::Impl& source) {
    if (source.mainDescriptor && !isMainThread()) foundation::RunLoop::main().wake();
  }

  // Reaps the child behind a process-exit source; true once it ended.
  static bool reap(Source::Impl& source) {
    int status = 0;
    pid_t rc = ::waitpid(source.pid, &status, WNOHANG);
    if (rc == source.pid) {
      source.exitStatus = status;
      return true;
    }
    if (rc < 0 && errno == ECHILD) {
      // Not our child (or reaped elsewhere): it ended once it's gone; the status is unknown.
      if (::kill(source.pid, 0) != 0 && errno == ESRCH) {
        source.exitStatus = -1;
        return true;
      }
    }
    return false;
  }

  void loop() {
    std::vector<struct pollfd> fds;
    std::vector<std::shared_ptr<Source::Impl>> polled;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      fds.clear();
      polled.clear();
      fds.push_back({wakeFD_, POLLIN, 0});
      if (gSignalPipe[0] >= 0) fds.push_back({gSignalPipe[0], POLLIN, 0});
      size_t firstSource = fds.size();
      bool pollingExits = false;
      const bool runLoopPolls = gRunLoopPolls.load();
      for (auto& source : sources_) {
        bool ready = !source->cancelled && !source->inFlight && source->suspendCount == 0;
        if (!ready || (source->mainDescriptor && runLoopPolls)) continue;
        switch (source->kind) {
          case Source::Impl::Kind::read:
            fds.push_back({source->fd, POLLIN, 0});
            polled.push_back(source);
            break;
          case Source::Impl::Kind::write:
            fds.push_back({source->fd, POLLOUT, 0});
            polled.push_back(source);
            break;
          case Source::Impl::Kind::signal:
            if (source->pendingSignals > 0) {
              source->pendingSignals = 0;
              deliver(source);
            }
            break;
          case Source::Impl::Kind::processExit:
            if (source->exited) break;
            if (source->fd >= 0) {
              fds.push_back({source->fd, POLLIN, 0});
              polled.push_back(source);
            } else if (reap(*source)) {
              source->exited = true;
              deliver(source);
            } else {
              pollingExits = true;
            }
            break;
        }
      }
      lock.unlock();
      int rc = ::poll(fds.data(), fds.size(), pollingExits ? 50 : -1);
      lock.lock();
      if (rc < 0) {
        if (errno == EINTR) continue;
        fatal("poll");
      }
      if (fds[0].revents & POLLIN) {
        uint64_t value;
        while (::read(wakeFD_, &value, sizeof value) > 0) {
        }
      }
      if (gSignalPipe[0] >= 0 && fds.size() > 1 && fds[1].fd == gSignalPipe[0] && (fds[1].revents & POLLIN)) {
        unsigned char bytes[64];
        ssize_t n;
        while ((n = ::read(gSignalPipe[0], bytes, sizeof bytes)) > 0) {
          for (ssize_t i = 0; i < n; ++i) {
            for (auto& source : sources_) {
              if (source->kind == Source::Impl::Kind::signal && source->signo == bytes[i]) ++source->pendingSignals;
            }
          }
        }
      }
      for (size_t i = firstSource; i < fds.size(); ++i) {
        const auto& source = polled[i - firstSource];
        short events = fds[i].revents;
        if (!events || source->cancelled || !source->watching) continue;
        if (events & POLLNVAL) {
          // Closed behind the source's back: nothing more can come from it.
          unwatch(source);
          continue;
        }
        if (source->kind == Source::Impl::Kind::processExit) {
          if (!reap(*source)) continue;
          source->exited = true;
        }
        deliver(source);
      }
    }
  }

  struct SignalUse {
    int count = 0;
    struct sigaction previous = {};
  };

  static std::mutex mutex_;
  int wakeFD_ = -1;
  std::vector<std::shared_ptr<Source::Impl>> sources_;
  std::map<int, SignalUse> signals_;
};

std::mutex Watcher::mutex_;

Watcher& watcher() {
  static Watcher* w = new Watcher();  // its thread runs until the process ends
  return *w;
}

std::shared_ptr<Source::Impl> make(Source::Impl::Kind kind, Queue queue) {
  auto impl = std::make_shared<Source::Impl>();
  impl->kind = kind;
  impl->queue = std::move(queue);
  return impl;
}

}  // namespace

Source Source::read(int fd, Queue queue, Task handler) {
  auto impl = make(Impl::Kind::read, std::move(queue));
  impl->fd = fd;
  impl->mainDescriptor = impl->queue.isMain();
  impl->handler = std::move(handler);
  watcher().add(impl);
  return Source(impl);
}

Source Source::write(int fd, Queue queue, Task handler) {
  auto impl = make(Impl::Kind::write, std::move(queue));
  impl->fd = fd;
  impl->mainDescriptor = impl->queue.isMain();
  impl->handler = std::move(handler);
  watcher().add(impl);
  return Source(impl);
}

Source Source::signal(int signo, Queue queue, Task handler) {
  auto impl = make(Impl::Kind::signal, std::move(queue));
  impl->signo = signo;
  impl->handler = std::move(handler);
  watcher().add(impl);
  return Source(impl);
}

Source Source::processExit(int pid, Queue queue, std::function<void(int status)> handler) {
  auto impl = make(Impl::Kind::processExit, std::move(queue));
  impl->pid = pid;
  impl->exitHandler = std::move(handler);
  impl->fd = openPidFD(pid);
  if (impl->fd >= 0) ::fcntl(impl->fd, F_SETFD, FD_CLOEXEC);
  watcher().add(impl);
  return Source(impl);
}

void Source::setCancelHandler(Task handler) {
  if (impl_) watcher().setCancelHandler(impl_, std::move(handler));
}

void Source::cancel() {
  if (impl_) watcher().cancel(impl_);
}

bool Source::isCancelled() const { return impl_ && watcher().isCancelled(impl_); }

void Source::suspend() {
  if (impl_) watcher().suspend(impl_);
}

void Source::resume() {
  if (impl_) watcher().resume(impl_);
}

namespace internal {

bool runMainSources(int wakeFD, const struct timespec* timeout, bool* woken) {
  return watcher().pollForRunLoop(wakeFD, timeout, woken);
}

void setMainSourcesPolledByRunLoop(bool polled) { watcher().setRunLoopPolls(polled); }

}  // namespace internal

}  // namespace dispatch
