// Dispatch queues: the main queue (drained by the main run loop on the main thread), labelled
// serial queues ("velto.documents"), global concurrent queues by priority, groups, and sources on
// descriptors, signals and process exits. Delays are measured on foundation::Clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dispatch {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

enum class QoS { userInteractive, userInitiated, utility, background };

class Queue {
 public:
  // The main queue: tasks run on the main thread, in order, when its run loop drains it.
  static Queue main();
  // Global concurrent queues: tasks may run at once on worker threads.
  static Queue global(QoS qos = QoS::utility);
  // A new serial queue: one task at a time, in order, on a worker thread.
  static Queue serial(std::string label);

  void async(Task task) const;
  // Runs `task` on the queue and waits for it. On the main queue from the main thread it runs
  // the task at once (where the platform would deadlock, we'd rather not).
  void sync(const Task& task) const;
  // Runs `task` no earlier than `delay` from now on the clock.
  void after(Duration delay, Task task) const;

  const std::string& label() const;
  bool isMain() const;
  bool isSerial() const;
  // True when called from a task of this queue (always true for the main queue on the main thread).
  bool isCurrent() const;

  bool operator==(const Queue& other) const { return impl_ == other.impl_; }

  struct Impl;
  explicit Queue(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// The thread that runs the main run loop. Until a run loop runs, the first thread that asks is it.
bool isMainThread();
// Makes the calling thread the main thread (a program's entry, or a test's fixture).
void adoptMainThread();
// Aborts with a message when not on the main thread.
void assertMainThread(const char* where);

class Group {
 public:
  Group();
  void async(const Queue& queue, Task task);
  void enter();
  void leave();
  // Runs `task` on `queue` once every entered task has left (at once when none is pending).
  void notify(const Queue& queue, Task task);
  // Blocks a non-main thread until every task has left; false when `timeout` passed first.
  bool wait(Duration timeout = Duration::max());

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// An event source: its handler runs on its queue each time the event happens, until cancelled.
// Read and write sources on the main queue are polled by the main run loop in its own wait, so
// their handlers run only while the main run loop runs, as every main-queue task does.
class Source {
 public:
  // The descriptor is readable (or at end of file or hung up).
  static Source read(int fd, Queue queue, Task handler);
  // The descriptor is writable.
  static Source write(int fd, Queue queue, Task handler);
  // The signal arrived (the source blocks the signal's default action while it lives).
  static Source signal(int signo, Queue queue, Task handler);
  // The child process ended; the handler receives its wait status.
  static Source processExit(int pid, Queue queue, std::function<void(int status)> handler);

  Source() = default;
  // Runs on the queue once the source is cancelled and no handler is running any more.
  void setCancelHandler(Task handler);
  void cancel();
  bool isCancelled() const;
  // Pauses and resumes delivery (a write source is usually suspended while nothing is pending).
  void suspend();
  void resume();
  explicit operator bool() const { return static_cast<bool>(impl_); }

  struct Impl;

 private:
  explicit Source(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace dispatch
