#include "platform/foundation/run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/dispatch_internal.h"

namespace foundation {

// A repeating timer never fires more often than this, so a zero interval can't spin the loop.
static constexpr Clock::Duration kMinimumInterval = std::chrono::microseconds(100);

struct Timer::State {
  Clock::TimePoint fire;
  Clock::Duration interval{};
  bool repeats = false;
  bool commonModes = true;
  std::atomic<bool> valid{true};
  RunLoop::Task task;  // touched only on the main thread once the timer is scheduled
};

void Timer::invalidate() {
  if (state_) state_->valid.store(false);
}

bool Timer::isValid() const { return state_ && state_->valid.load(); }

struct RunLoop::Impl {
  struct Observer {
    ObserverID id = 0;
    Task task;
    bool repeats = false;
    bool commonModes = true;
    bool removed = false;
  };
  struct Level {
    RunLoopMode mode;
    bool stoppable;
    bool stopRequested = false;
  };
  using TimerKey = std::pair<Clock::TimePoint, uint64_t>;

  std::mutex mutex;
  std::map<TimerKey, std::shared_ptr<Timer::State>> timers;
  uint64_t timerSequence = 0;
  std::vector<std::shared_ptr<Observer>> observers;
  struct ActivityObserver {
    ObserverID id = 0;
    ActivityTask task;
    bool commonModes = true;
    bool removed = false;
  };
  std::vector<std::shared_ptr<ActivityObserver>> activityObservers;
  ObserverID nextObserver = 1;
  std::deque<Task> events;
  std::vector<Level> levels;
  ForeignPump pump;
  int wakeFD = -1;
  // The last wait polled the main queue's descriptors, so the pass right after it needn't.
  bool justWaited = false;

  static bool eligible(bool commonModes, RunLoopMode mode) {
    return commonModes || mode == RunLoopMode::defaultMode;
  }

  void schedule(std::shared_ptr<Timer::State> timer) {  // mutex held
    timers.emplace(TimerKey{timer->fire, timerSequence++}, std::move(timer));
  }

  // Earliest fire time of a valid timer that may fire in `mode`; invalid timers are dropped here.
  std::optional<Clock::TimePoint> nextFire(RunLoopMode mode) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = timers.begin(); it != timers.end();) {
      if (!it->second->valid.load()) {
        it = timers.erase(it);
        continue;
      }
      if (eligible(it->second->commonModes, mode)) return it->first.first;
      ++it;
    }
    return std::nullopt;
  }

  bool fireDueTimers(RunLoopMode mode) {
    Clock::TimePoint now = Clock::now();
    std::vector<std::shared_ptr<Timer::State>> due;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = timers.begin(); it != timers.end() && it->first.first <= now;) {
        if (!it->second->valid.load()) {
          it = timers.erase(it);
        } else if (eligible(it->second->commonModes, mode)) {
          due.push_back(std::move(it->second));
          it = timers.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& timer : due) {
        if (!timer->repeats) continue;
        // The next time on the timer's own grid: never early, and missed beats are skipped.
        Clock::TimePoint next = timer->fire + timer->interval;
        if (next <= now) next += ((now - timer->fire) / timer->interval) * timer->interval;
        timer->fire = next;
        schedule(timer);
      }
    }
    bool ran = false;
    for (auto& timer : due) {
      if (!timer->valid.load()) continue;
      ran = true;
      if (timer->repeats) {
        Task task = timer->task;  // the task may invalidate its own timer
        task();
      } else {
        Task task = std::move(timer->task);
        timer->task = nullptr;
        timer->valid.store(false);
        task();
      }
    }
    return ran;
  }

  bool deliverEvents() {
    size_t count;
    {
      std::lock_guard<std::mutex> lock(mutex);
      count = events.size();
    }
    size_t ran = 0;
    for (; ran < count; ++ran) {
      Task deliver;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (events.empty()) break;
        deliver = std::move(events.front());
        events.pop_front();
      }
      deliver();
    }
    return ran > 0;
  }

  void runObservers(RunLoopMode mode) {
    std::vector<std::shared_ptr<Observer>> round;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& observer : observers) {
        if (eligible(observer->commonModes, mode)) round.push_back(observer);
      }
    }
    for (auto& observer : round) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (observer->removed) continue;
        if (!observer->repeats) {
          // Gone before it runs, so a nested loop inside it can't run it a second time.
          observer->removed = true;
          observers.erase(std::find(observers.begin(), observers.end(), observer));
        }
      }
      observer->task();
      if (!observer->repeats) observer->task = nullptr;
    }
  }

  void tell(RunLoopActivity activity, RunLoopMode mode) {
    std::vector<std::shared_ptr<ActivityObserver>> round;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& observer : activityObservers) {
        if (eligible(observer->commonModes, mode)) round.push_back(observer);
      }
    }
    for (auto& observer : round) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (observer->removed) continue;
      }
      observer->task(activity);
    }
  }

  // Waits as waitForWork does, telling the activity observers around the wait.
  void waitTelling(RunLoopMode mode, std::optional<Clock::Duration> limit) {
    tell(RunLoopActivity::beforeWaiting, mode);
    waitForWork(mode, limit);
    tell(RunLoopActivity::afterWaiting, mode);
  }

  bool workPending(RunLoopMode mode) {
    if (dispatch::internal::mainQueueHasWork()) return true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!events.empty()) return true;
    }
    std::optional<Clock::TimePoint> next = nextFire(mode);
    return next && *next <= Clock::now();
  }

  void drainWake() {
    uint64_t value;
    while (::read(wakeFD, &value, sizeof value) > 0) {
    }
  }

  // Waits for a wake-up, at most until the next timer (real time only: virtual timers move only
  // by advance()) and at most `limit`.
  void waitForWork(RunLoopMode mode, std::optional<Clock::Duration> limit) {
    std::optional<Clock::Duration> timeout = limit;
    if (!Clock::isVirtual()) {
      if (std::optional<Clock::TimePoint> next = nextFire(mode)) {
        Clock::Duration untilTimer = std::max(Clock::Duration::zero(), *next - Clock::now());
        if (!timeout || untilTimer < *timeout) timeout = untilTimer;
      }
    }
    if (pump) {
      pump(timeout.value_or(Clock::Duration::max()));
      drainWake();
      return;
    }
    struct timespec ts;
    struct timespec* tsp = nullptr;
    if (timeout) {
      auto ns = std::max<int64_t>(0, timeout->count());
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      tsp = &ts;
    }
    // The main queue's descriptor sources are waited for here too, and their handlers run as soon
    // as the wait ends.
    bool woken = false;
    dispatch::internal::runMainSources(wakeFD, tsp, &woken);
    if (woken) drainWake();
    justWaited = true;
  }

  // The start of a pass: takes the wake-up and runs the handlers of ready descriptor sources,
  // without waiting. Right after a wait, which did both, nothing is left to do.
  bool takeWakeAndDescriptors() {
    if (justWaited) {
      justWaited = false;
      return false;
    }
    if (pump) {
      drainWake();
      return false;
    }
    static const struct timespec kNoWait = {0, 0};
    bool woken = false;
    bool ran = dispatch::internal::runMainSources(wakeFD, &kNoWait, &woken);
    if (woken) drainWake();
    return ran;
  }

  bool stopRequested() {
    std::lock_guard<std::mutex> lock(mutex);
    return !levels.empty() && levels.back().stopRequested;
  }
};

namespace {

// Keeps the loop's level stack right even when a task throws through a run.
class LevelScope {
 public:
  LevelScope(RunLoop::Impl& impl, RunLoopMode mode, bool stoppable) : impl_(impl) {
    std::lock_guard<std::mutex> lock(impl_.mutex);
    impl_.levels.push_back({mode, stoppable});
  }
  ~LevelScope() {
    // A wait's poll stands in only for the pass right after it in the same run.
    impl_.justWaited = false;
    std::lock_guard<std::mutex> lock(impl_.mutex);
    impl_.levels.pop_back();
  }

 private:
  RunLoop::Impl& impl_;
};

// Tells entry now and exit when the run ends, however it ends.
class ActivityScope {
 public:
  ActivityScope(RunLoop::Impl& impl, RunLoopMode mode) : impl_(impl), mode_(mode) {
    impl_.tell(RunLoopActivity::entry, mode_);
  }
  ~ActivityScope() {
    try {
      impl_.tell(RunLoopActivity::exit, mode_);
    } catch (...) {
      // An observer throwing while a task's exception unwinds the run would end the program.
    }
  }

 private:
  RunLoop::Impl& impl_;
  RunLoopMode mode_;
};

}  // namespace

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {
  impl_->wakeFD = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->wakeFD < 0) {
    std::perror("[velto] run loop eventfd");
    std::abort();
  }
}

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop();  // never destroyed: a fast exit skips static destructors
  return *loop;
}

bool RunLoop::runOnce(RunLoopMode mode) {
  dispatch::assertMainThread("RunLoop::runOnce");
  LevelScope level(*impl_, mode, false);
  bool ran = impl_->takeWakeAndDescriptors();
  ran = impl_->fireDueTimers(mode) || ran;
  ran = dispatch::internal::drainMainQueue() > 0 || ran;
  ran = impl_->deliverEvents() || ran;
  if (impl_->pump) ran = impl_->pump(Duration::zero()) || ran;
  return ran;
}

void RunLoop::run(RunLoopMode mode) {
  dispatch::assertMainThread("RunLoop::run");
  LevelScope level(*impl_, mode, true);
  ActivityScope activity(*impl_, mode);
  for (;;) {
    if (impl_->stopRequested()) break;
    bool ran = runOnce(mode);
    if (impl_->stopRequested()) break;
    if (ran) continue;
    impl_->runObservers(mode);
    if (impl_->stopRequested()) break;
    if (impl_->workPending(mode)) continue;
    impl_->waitTelling(mode, std::nullopt);
  }
}

void RunLoop::runUntilIdle(RunLoopMode mode) {
  dispatch::assertMainThread("RunLoop::runUntilIdle");
  LevelScope level(*impl_, mode, false);
  for (;;) {
    while (runOnce(mode)) {
    }
    impl_->runObservers(mode);
    if (!impl_->workPending(mode)) break;
  }
}

void RunLoop::advance(Duration by) {
  dispatch::assertMainThread("RunLoop::advance");
  if (!Clock::isVirtual()) {
    std::fprintf(stderr, "[velto] RunLoop::advance needs virtual time\n");
    std::abort();
  }
  RunLoopMode mode = currentMode();
  Clock::TimePoint target = Clock::now() + std::max(by, Duration::zero());
  runUntilIdle(mode);
  for (;;) {
    std::optional<Clock::TimePoint> next = impl_->nextFire(mode);
    if (!next || *next > target) break;
    Clock::TimePoint now = Clock::now();
    if (*next > now) Clock::advanceTime(*next - now);
    runUntilIdle(mode);
  }
  Clock::TimePoint now = Clock::now();
  if (target > now) Clock::advanceTime(target - now);
  runUntilIdle(mode);
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
  dispatch::assertMainThread("RunLoop::runUntil");
  RunLoopMode mode = currentMode();
  auto deadline = std::chrono::steady_clock::now() + realTimeout;
  LevelScope level(*impl_, mode, true);
  ActivityScope activity(*impl_, mode);
  // The answer is the check that ended the wait: asking again could see work that another thread
  // has queued since, and report a wait that succeeded as timed out.
  bool finished = false;
  for (;;) {
    if ((finished = done()) || impl_->stopRequested()) break;
    if (runOnce(mode)) continue;
    if ((finished = done())) break;
    impl_->runObservers(mode);
    if ((finished = done()) || impl_->stopRequested()) break;
    if (impl_->workPending(mode)) continue;
    auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      finished = done();
      break;
    }
    impl_->waitTelling(mode, std::chrono::duration_cast<Duration>(remaining));
  }
  return finished;
}

void RunLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto it = impl_->levels.rbegin(); it != impl_->levels.rend(); ++it) {
      if (it->stoppable) {
        it->stopRequested = true;
        break;
      }
    }
  }
  wake();
}

bool RunLoop::isRunning() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return !impl_->levels.empty();
}

RunLoopMode RunLoop::currentMode() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->levels.empty() ? RunLoopMode::defaultMode : impl_->levels.back().mode;
}

Timer RunLoop::addTimer(Duration delay, Task task, bool repeats, Duration interval, bool commonModes) {
  auto state = std::make_shared<Timer::State>();
  if (delay < Duration::zero()) delay = Duration::zero();
  state->fire = Clock::now() + delay;
  state->repeats = repeats;
  state->interval = std::max(interval > Duration::zero() ? interval : delay, kMinimumInterval);
  state->commonModes = commonModes;
  state->task = std::move(task);
  if (!state->task) state->valid.store(false);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->schedule(state);
  }
  wake();
  return Timer(state);
}

RunLoop::ObserverID RunLoop::addBeforeWaitingObserver(Task task, bool repeats, bool commonModes) {
  auto observer = std::make_shared<Impl::Observer>();
  observer->task = std::move(task);
  observer->repeats = repeats;
  observer->commonModes = commonModes;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  observer->id = impl_->nextObserver++;
  impl_->observers.push_back(observer);
  return observer->id;
}

RunLoop::ObserverID RunLoop::addActivityObserver(ActivityTask task, bool commonModes) {
  auto observer = std::make_shared<Impl::ActivityObserver>();
  observer->task = std::move(task);
  observer->commonModes = commonModes;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  observer->id = impl_->nextObserver++;
  if (observer->task) impl_->activityObservers.push_back(observer);
  return observer->id;
}

void RunLoop::removeObserver(ObserverID id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& activity = impl_->activityObservers;
  for (auto it = activity.begin(); it != activity.end(); ++it) {
    if ((*it)->id == id) {
      (*it)->removed = true;
      activity.erase(it);
      return;
    }
  }
  auto& list = impl_->observers;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id == id) {
      (*it)->removed = true;
      list.erase(it);
      return;
    }
  }
}

void RunLoop::postEvent(Task deliver) {
  if (!deliver) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->events.push_back(std::move(deliver));
  }
  wake();
}

void RunLoop::wake() {
  uint64_t one = 1;
  ssize_t rc = ::write(impl_->wakeFD, &one, sizeof one);
  (void)rc;  // EAGAIN means the counter is already non-zero: the loop wakes anyway
}

void RunLoop::setForeignPump(ForeignPump pump) {
  dispatch::assertMainThread("RunLoop::setForeignPump");
  impl_->pump = std::move(pump);
  impl_->justWaited = false;
  dispatch::internal::setMainSourcesPolledByRunLoop(!impl_->pump);
}

int RunLoop::wakeDescriptor() const { return impl_->wakeFD; }

}  // namespace foundation
