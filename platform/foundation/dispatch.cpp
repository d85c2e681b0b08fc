/*
 * Implements dispatch queues on three engines. The main queue keeps a task list that the main run
 * loop drains. Serial queues keep a list that one worker at a time drains. Global queues hand each
 * task straight to a shared worker pool. Delays go either through the main run loop's timers or
 * through a single delay thread that queues each task when it falls due. A thread-local stack of
 * running queues answers isCurrent, and groups count pending work under a mutex to run
 * notifications and release waiters.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch_internal.h"
#include "platform/foundation/run_loop.h"

namespace dispatch {
namespace {

using foundation::Clock;

// Queues whose task the calling thread is running, innermost last (sync can nest them).
thread_local std::vector<const Queue::Impl*> tCurrentQueues;

// Pushed around every task a queue runs, so runningTaskOf sees that queue until the task returns.
struct CurrentQueueScope {
  explicit CurrentQueueScope(const Queue::Impl* impl) { tCurrentQueues.push_back(impl); }
  ~CurrentQueueScope() { tCurrentQueues.pop_back(); }
};

// A default id means there is no main thread yet; isMainThread then claims the role.
std::atomic<std::thread::id> gMainThread{};

// ---- worker threads ------------------------------------------------------------------------

class WorkerPool {
 public:
  void submit(Task job) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    // A new thread starts when queued jobs outnumber idle workers: with 2 idle and 3 queued, one
    // more thread starts. At 256 threads, the job waits for a busy worker to finish.
    if (jobs_.size() > idle_ && threads_ < kMaxThreads) {
      ++threads_;
      std::thread([this] { work(); }).detach();
    } else {
      wakeup_.notify_one();
    }
  }

 private:
  static constexpr size_t kMaxThreads = 256;

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        // A worker that stays idle for 10 seconds with nothing queued exits and gives up its slot
        // in threads_.
        bool woke = wakeup_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      Task job = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked, so submit and the other workers aren't held up by it.
      lock.unlock();
      job();
      job = nullptr;  // drop captures before taking the lock again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Task> jobs_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

WorkerPool& pool() {
  static WorkerPool* p = new WorkerPool();  // worker threads may outlive static destruction
  return *p;
}

// ---- delayed tasks of background queues in real time ---------------------------------------

class DelayThread {
 public:
  void add(Clock::TimePoint when, Queue queue, Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    pending_.emplace(when, Entry{std::move(queue), std::move(task)});
    // Wakes the loop, so a task due earlier than the current first entry shortens its wait.
    wakeup_.notify_one();
  }

 private:
  struct Entry {
    Queue queue;
    Task task;
  };

  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        wakeup_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      Clock::TimePoint now = Clock::now();
      // After any wake the loop starts over, since an earlier entry may have arrived or the wait
      // may have ended early.
      if (first->first > now) {
        wakeup_.wait_until(lock, first->first);
        continue;
      }
      Entry entry = std::move(first->second);
      pending_.erase(first);
      // Unlocked while handing the task over, so add() from other threads isn't blocked meanwhile.
      lock.unlock();
      entry.queue.async(std::move(entry.task));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::multimap<Clock::TimePoint, Entry> pending_;  // equal times keep their order of arrival
  bool started_ = false;
};

DelayThread& delayThread() {
  static DelayThread* d = new DelayThread();
  return *d;
}

// ---- queues ------------------------------------------------------------------------------

std::shared_ptr<Queue::Impl> makeImpl(Queue::Impl::Kind kind, std::string label, QoS qos) {
  auto impl = std::make_shared<Queue::Impl>();
  impl->kind = kind;
  impl->label = std::move(label);
  impl->qos = qos;
  return impl;
}

const std::shared_ptr<Queue::Impl>& mainImpl() {
  // Kept on the heap and never freed, like the pool.
  static auto* impl = new std::shared_ptr<Queue::Impl>(makeImpl(Queue::Impl::Kind::main, "main", QoS::userInteractive));
  return *impl;
}

const char* qosName(QoS qos) {
  switch (qos) {
    case QoS::userInteractive: return "global.user-interactive";
    case QoS::userInitiated: return "global.user-initiated";
    case QoS::utility: return "global.utility";
    case QoS::background: return "global.background";
  }
  return "global";
}

void drainSerial(const std::shared_ptr<Queue::Impl>& impl) {
  CurrentQueueScope scope(impl.get());
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      if (impl->tasks.empty()) {
        // Cleared under the same lock as the empty check. A concurrent async either sees scheduled
        // true and its task is drained here, or sees it false and starts a new drain.
        impl->scheduled = false;
        return;
      }
      task = std::move(impl->tasks.front());
      impl->tasks.pop_front();
    }
    // Runs outside the lock, so the task can add to its own queue.
    task();
  }
}

bool runningTaskOf(const Queue::Impl* impl) {
  return std::find(tCurrentQueues.begin(), tCurrentQueues.end(), impl) != tCurrentQueues.end();
}

}  // namespace

Queue Queue::main() { return Queue(mainImpl()); }

Queue Queue::global(QoS qos) {
  // The array order must match the order of QoS's enumerators, since the value is the index. Every
  // call returns one of the same four queues.
  static auto* queues = new std::shared_ptr<Impl>[4]{
      makeImpl(Impl::Kind::global, qosName(QoS::userInteractive), QoS::userInteractive),
      makeImpl(Impl::Kind::global, qosName(QoS::userInitiated), QoS::userInitiated),
      makeImpl(Impl::Kind::global, qosName(QoS::utility), QoS::utility),
      makeImpl(Impl::Kind::global, qosName(QoS::background), QoS::background)};
  return Queue(queues[static_cast<int>(qos)]);
}

// Every call makes a distinct queue; equal labels don't make equal queues.
Queue Queue::serial(std::string label) { return Queue(makeImpl(Impl::Kind::serial, std::move(label), QoS::utility)); }

void Queue::async(Task task) const {
  // An empty function is ignored rather than queued.
  if (!task) return;
  switch (impl_->kind) {
    case Impl::Kind::main: {
      {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->tasks.push_back(std::move(task));
      }
      // The run loop drains the task on its next pass; wake interrupts its wait.
      foundation::RunLoop::main().wake();
      return;
    }
    case Impl::Kind::global: {
      std::shared_ptr<Impl> impl = impl_;
      internal::runOnWorker([impl, task = std::move(task)] {
        CurrentQueueScope scope(impl.get());
        task();
      });
      return;
    }
    case Impl::Kind::serial: {
      bool start = false;
      {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->tasks.push_back(std::move(task));
        // Only the call that finds the queue idle starts a drain; the others just append.
        if (!impl_->scheduled) start = impl_->scheduled = true;
      }
      if (start) {
        std::shared_ptr<Impl> impl = impl_;
        internal::runOnWorker([impl] { drainSerial(impl); });
      }
      return;
    }
  }
}

void Queue::sync(const Task& task) const {
  if (!task) return;
  // Already inside this queue (or the main queue on the main thread): waiting would deadlock.
  if (isCurrent()) {
    task();
    return;
  }
  // A concurrent queue has no order to keep, so the task runs on the caller's thread, marked as
  // that queue's.
  if (impl_->kind == Impl::Kind::global) {
    CurrentQueueScope scope(impl_.get());
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable doneSignal;
  bool done = false;
  // Capturing locals by reference is sound because this call blocks until done is set. On the main
  // queue from another thread, it returns only once the main run loop has drained the task.
  async([&] {
    task();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  doneSignal.wait(lock, [&] { return done; });
}

void Queue::after(Duration delay, Task task) const {
  if (!task) return;
  // Negative delays are treated as zero.
  if (delay < Duration::zero()) delay = Duration::zero();
  Queue queue = *this;
  if (isMain() || Clock::isVirtual()) {
    // On the run loop's timers, so a test's advance() fires it; when due it joins the queue.
    foundation::RunLoop::main().addTimer(delay, [queue, task = std::move(task)] { queue.async(task); });
    return;
  }
  // The delay thread keys the task by absolute time: at time T, a 2 s delay becomes T + 2 s.
  delayThread().add(Clock::now() + delay, std::move(queue), std::move(task));
}

const std::string& Queue::label() const { return impl_->label; }
bool Queue::isMain() const { return impl_->kind == Impl::Kind::main; }
bool Queue::isSerial() const { return impl_->kind != Impl::Kind::global; }

bool Queue::isCurrent() const {
  if (isMain()) return isMainThread();
  return runningTaskOf(impl_.get());
}

// ---- main thread ---------------------------------------------------------------------------

bool isMainThread() {
  std::thread::id self = std::this_thread::get_id();
  std::thread::id main = gMainThread.load();
  if (main == std::thread::id()) {
    // The first thread to ask claims the role. If another thread wins the race, main now holds the
    // winner's id and the comparison below answers false.
    if (gMainThread.compare_exchange_strong(main, self)) return true;
  }
  return main == self;
}

void adoptMainThread() { gMainThread.store(std::this_thread::get_id()); }

void assertMainThread(const char* where) {
  if (isMainThread()) return;
  std::fprintf(stderr, "[velto] %s must run on the main thread\n", where ? where : "this call");
  std::fflush(stderr);
  std::abort();
}

// ---- groups --------------------------------------------------------------------------------

struct Group::State {
  std::mutex mutex;
  std::condition_variable allLeft;
  long pending = 0;
  std::vector<std::pair<Queue, Task>> notifications;
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::async(const Queue& queue, Task task) {
  // Entered before queueing, so wait and notify see the task as pending at once.
  enter();
  // The copy of the group keeps its shared state alive until the task leaves.
  queue.async([self = *this, task = std::move(task)]() mutable {
    if (task) task();
    // Captures are dropped before leave, so they are gone by the time notifications run or waiters
    // return.
    task = nullptr;
    self.leave();
  });
}

void Group::enter() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->pending;
}

void Group::leave() {
  std::vector<std::pair<Queue, Task>> ready;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->pending <= 0) {
      std::fprintf(stderr, "[velto] dispatch group left more often than entered\n");
      std::abort();
    }
    // Only the leave that brings the count to zero releases waiters and the stored notifications.
    if (--state_->pending > 0) return;
    ready.swap(state_->notifications);
    state_->allLeft.notify_all();
  }
  // Notifications are queued after the lock is released, in the order they were added.
  for (auto& [queue, task] : ready) queue.async(std::move(task));
}

void Group::notify(const Queue& queue, Task task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Checked under the lock, so a notification either joins the list before the last leave or
    // runs at once.
    if (state_->pending > 0) {
      state_->notifications.emplace_back(queue, std::move(task));
      return;
    }
  }
  queue.async(std::move(task));
}

bool Group::wait(Duration timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  auto empty = [this] { return state_->pending == 0; };
  // Duration::max is waited out with no deadline, which avoids adding it to the current time.
  if (timeout == Duration::max()) {
    state_->allLeft.wait(lock, empty);
    return true;
  }
  return state_->allLeft.wait_for(lock, timeout, empty);
}

// ---- internal ------------------------------------------------------------------------------

namespace internal {

size_t drainMainQueue() {
  const std::shared_ptr<Queue::Impl>& impl = mainImpl();
  size_t count;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Counted up front, so tasks queued by these tasks wait for the next drain: with 3 pending, at
    // most 3 run even if they add more.
    count = impl->tasks.size();
  }
  size_t ran = 0;
  for (; ran < count; ++ran) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      if (impl->tasks.empty()) break;  // a nested run took them
      task = std::move(impl->tasks.front());
      impl->tasks.pop_front();
    }
    task();
  }
  return ran;
}

bool mainQueueHasWork() {
  const std::shared_ptr<Queue::Impl>& impl = mainImpl();
  std::lock_guard<std::mutex> lock(impl->mutex);
  return !impl->tasks.empty();
}

void runOnWorker(Task job) { pool().submit(std::move(job)); }

}  // namespace internal
}  // namespace dispatch
