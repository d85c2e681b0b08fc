/*
 * Keeps a process-wide registry of after-update child process groups under one mutex. spawn starts
 * each child as the leader of its own group and records its pid in groups_. wait polls for that
 * child's exit up to a deadline, then sends TERM to the group and, after a grace period, KILL. A
 * quit moves through beginQuit or stopForQuit, which set quitting_ and a new epoch, and then
 * stopAll, which signals every unreaped group and reports how many exited on TERM or needed KILL.
 * finishQuit waits for an asynchronous stop or stops directly, and resume cancels the quit and
 * runs the tasks deferred meanwhile. reaped_ holds exit statuses so that whichever thread reaps a
 * child, wait still sees it.
 */
#include "plugins/neighbours/after_update_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/foundation/dispatch.h"

namespace {

// Monotonic seconds, so deadlines don't move with wall-clock changes.
double uptime() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

AfterUpdateRuns& AfterUpdateRuns::shared() {
  // Allocated once and never deleted, so it outlives static destruction at exit.
  static AfterUpdateRuns* runs = new AfterUpdateRuns;
  return *runs;
}

// The caller must hold lock_. A cached status comes first because waitpid reports an exit only
// once. ECHILD means nobody is left to wait for, and it is recorded as status -1. nullopt means
// still running.
std::optional<int> AfterUpdateRuns::reapLocked(pid_t pid) {
  if (auto it = reaped_.find(pid); it != reaped_.end()) return it->second;
  int status = 0;
  pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == pid || (got < 0 && errno == ECHILD)) {
    if (got < 0) status = -1;
    reaped_[pid] = status;
    return status;
  }
  return std::nullopt;
}

AfterUpdateRuns::Spawned AfterUpdateRuns::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                                const std::map<std::string, std::string>& environment,
                                                const std::string& directory) {
  // The start happens under the lock, so a quit can't begin between the start and the
  // registration (where the platform starts the child suspended instead).
  std::lock_guard guard(lock_);
  // A run refused for the quit reports pid 0. A setup failure returns the default, failed.
  if (quitting_) return {Spawned::Kind::quitting, 0};
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return {};
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return {};
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // pgroup 0 makes the child a group leader whose group id equals its pid, so kill(-pid) reaches
  // all its descendants. Its signal mask is emptied and every signal is reset to default.
  bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
            posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attr, &all) == 0;
  // stdin is opened read-only and stdout and stderr write-only, all on /dev/null.
  for (int fd = 0; ok && fd < 3; fd++)
    ok = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
  ok = ok && posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0;
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  // Nothing of ours beyond the three standard descriptors reaches the step.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif
  // argv[0] is the program path. Only the given environment entries are passed. Both string
  // vectors must stay alive until posix_spawn, since args and envp point into them.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The program path is used as given, with no PATH search.
  if (ok) ok = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (!ok) return {};
  // Registered in the same lock hold as the start. The pid also names the group.
  groups_.insert(pid);
  return {Spawned::Kind::started, pid};
}

int AfterUpdateRuns::wait(pid_t group, double deadline, double grace) {
  double until = uptime() + deadline;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      // A group taken by the quit stop reports -2 and is forgotten.
      if (stoppedByQuit_.erase(group)) {
        groups_.erase(group);
        reaped_.erase(group);
        return -2;
      }
      // An unknown group, never spawned or already waited for, gives -1 at once.
      if (!groups_.count(group)) return -1;
      if (auto status = reapLocked(group)) {
        groups_.erase(group);
        reaped_.erase(group);
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
      }
    }
    // Past the deadline, polling every 0.1 s stops and the whole group gets TERM.
    if (uptime() >= until) break;
    pause(0.1);
  }
  ::kill(-group, SIGTERM);
  double end = uptime() + grace;
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (reapLocked(group)) break;
    }
    // Once the grace is over, the group is killed and a blocking waitpid collects the leader.
    if (uptime() >= end) {
      ::kill(-group, SIGKILL);
      int status = 0;
      ::waitpid(group, &status, 0);
      break;
    }
    pause(0.02);
  }
  // Every trace of the group is cleared so a reused pid starts fresh.
  std::lock_guard guard(lock_);
  groups_.erase(group);
  reaped_.erase(group);
  stoppedByQuit_.erase(group);
  return -1;
}

AfterUpdateQuitStops AfterUpdateRuns::stopAll(std::optional<uint64_t>, double grace, double reapLimit) {
  std::set<pid_t> stopping;
  {
    std::lock_guard guard(lock_);
    // Only groups not yet reaped are stopped. Marking them in stoppedByQuit_ makes a concurrent
    // wait return -2.
    for (pid_t pid : groups_)
      if (!reapLocked(pid)) stopping.insert(pid);
    stoppedByQuit_.insert(stopping.begin(), stopping.end());
  }
  AfterUpdateQuitStops counts;
  for (pid_t pid : stopping) ::kill(-pid, SIGTERM);
  // Reaps any of `stopping` that have ended, counting them, until all are gone or `limit` seconds
  // pass.
  auto sweep = [&](double limit, int64_t& count) {
    double end = uptime() + limit;
    for (;;) {
      {
        std::lock_guard guard(lock_);
        for (auto it = stopping.begin(); it != stopping.end();) {
          if (reapLocked(*it)) {
            ++count;
            it = stopping.erase(it);
          } else {
            ++it;
          }
        }
      }
      if (stopping.empty() || uptime() >= end) return;
      pause(0.02);
    }
  };
  sweep(grace, counts.exitedOnTerm);
  // Whatever survived the grace is killed. With three groups of which two end on TERM,
  // exitedOnTerm is 2 and killed is 1.
  for (pid_t pid : stopping) ::kill(-pid, SIGKILL);
  counts.killed = static_cast<int64_t>(stopping.size());
  int64_t reapedAfterKill = 0;
  // This second sweep only collects the killed groups; its count isn't reported.
  sweep(reapLimit, reapedAfterKill);
  return counts;
}

void AfterUpdateRuns::stopForQuit(double limit, double grace, double reapLimit,
                                  std::function<void(AfterUpdateQuitStops)> finished) {
  // The group is entered before the work is queued, so finishQuit can wait on it as soon as stop_
  // is set.
  auto group = std::make_shared<dispatch::Group>();
  uint64_t epoch;
  {
    std::lock_guard guard(lock_);
    if (!quitting_) {
      quitting_ = true;
      ++epoch_;
    }
    epoch = epoch_;
    group->enter();
    // The stop is tied to this epoch with an absolute deadline of now plus `limit`.
    stop_ = Stop{epoch, uptime() + limit, group};
  }
  dispatch::Queue::global(dispatch::QoS::userInitiated).async([this, epoch, grace, reapLimit, group, finished] {
    AfterUpdateQuitStops counts = stopAll(epoch, grace, reapLimit);
    if (finished) finished(counts);
    group->leave();
  });
}

// If a stopForQuit for the current epoch is pending, waits for it until its deadline. When the
// deadline is missed, everything left is stopped with no grace. The counts then belong to that
// stop's callback, hence nullopt. Otherwise a full stop runs here and its counts are returned.
std::optional<AfterUpdateQuitStops> AfterUpdateRuns::finishQuit(double grace, double reapLimit) {
  std::optional<Stop> stop;
  {
    std::lock_guard guard(lock_);
    if (stop_ && stop_->epoch == epoch_) stop = stop_;
  }
  if (stop) {
    double left = stop->deadline - uptime();
    if (left < 0 || !stop->group->wait(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(left))))
      stopAll(std::nullopt, 0, reapLimit);
    return std::nullopt;
  }
  return stopAll(std::nullopt, grace, reapLimit);
}

// Deferred tasks run after the lock is released, so they can call back into this object without
// deadlocking on lock_.
void AfterUpdateRuns::resume() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard guard(lock_);
    quitting_ = false;
    stop_.reset();
    taken.swap(deferred_);
  }
  for (auto& task : taken) task();
}

void AfterUpdateRuns::beginQuit() {
  std::lock_guard guard(lock_);
  if (!quitting_) {
    quitting_ = true;
    ++epoch_;
  }
}

bool AfterUpdateRuns::quitting() {
  std::lock_guard guard(lock_);
  return quitting_;
}

size_t AfterUpdateRuns::running() {
  std::lock_guard guard(lock_);
  return groups_.size();
}

void AfterUpdateRuns::deferWhileQuitting(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    if (quitting_) {
      deferred_.push_back(std::move(task));
      return;
    }
  }
  // Runs outside the lock for the same reason.
  task();
}
