// What the run loop and the sources need of the queues beyond their public face: draining the
// main queue one task at a time, and the worker threads that serve every other queue.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

struct timespec;

#include "platform/foundation/dispatch.h"

namespace dispatch {

struct Queue::Impl {
  enum class Kind { main, global, serial };
  Kind kind = Kind::serial;
  std::string label;
  QoS qos = QoS::utility;

  std::mutex mutex;
  std::deque<Task> tasks;  // main and serial queues only
  bool scheduled = false;  // a serial queue has a worker draining it
};

namespace internal {

// Runs the main-queue tasks that were pending when called, oldest first, popping each just before
// it runs (a nested run loop inside one of them keeps the order). Answers how many ran.
size_t drainMainQueue();
bool mainQueueHasWork();

// Runs `job` on a worker thread; threads are added while every worker is busy, so a blocked task
// never starves another queue.
void runOnWorker(Task job);

// The main run loop's wait (source.cpp): polls `wakeFD` together with the descriptors of the main
// queue's read and write sources for at most `timeout` (null: no limit, zero: none) and runs the
// handlers of the ready sources on the calling main thread. Answers whether a handler ran;
// `woken` says whether `wakeFD` was readable.
bool runMainSources(int wakeFD, const struct timespec* timeout, bool* woken);
// Off while a foreign loop does the main thread's waiting: the watcher thread then polls the main
// queue's descriptors too and queues their handlers as tasks.
void setMainSourcesPolledByRunLoop(bool polled);

}  // namespace internal
}  // namespace dispatch
