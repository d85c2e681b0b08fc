/*
 * Launches programs through a sandbox launcher and tracks each run as a process group whose id is
 * the launcher's pid. It then signals, probes, ends and reaps those groups, and stops them all on
 * quit. The group set, pin counts, stop counts, quit marks and stored statuses are shared across
 * threads under lock_. A pin held while a signal is in flight keeps waitpid off that leader, so
 * the group id can't be reaped and reused mid-signal. A quit sends SIGTERM, waits a grace period,
 * then sends SIGKILL and reaps, handing each status to reap through reapedByStop_.
 */
#include "shell/updater/after_update_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

#include "platform/foundation/dispatch.h"

namespace {

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A process's state letter and process group, from its /proc stat line: the command name may hold
// spaces and parentheses, so the fields are read after the last ')'.
struct ProcessStat {
  char state = 0;
  int group = -1;
};
// Reads at most 1023 bytes and parses state, parent and group after the last ')'. For "12 (a) b) S
// 1 12", that gives state S and group 12. It answers nothing when the process is gone or the line
// doesn't parse.
std::optional<ProcessStat> statOf(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return std::nullopt;
  char line[1024];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = 0;
  const char* close = std::strrchr(line, ')');
  ProcessStat out;
  int parent = 0;
  if (!close || std::sscanf(close + 1, " %c %d %d", &out.state, &parent, &out.group) != 3) return std::nullopt;
  return out;
}

// The live (not zombie) processes of the group, from /proc. Linux counts an unreaped leader as a
// member, so the signal probe alone would never find a group empty before its leader is reaped.
std::vector<pid_t> liveMembers(pid_t group, bool firstOnly) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  // Without /proc the group is reported live, so callers keep treating it as present rather than
  // reaping early.
  if (!proc) return {group};
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto stat = statOf(e->d_name);
    // Zombie (Z) and dead (X) entries don't count, so an exited but unreaped leader leaves the
    // group empty here.
    if (stat && stat->group == group && stat->state != 'Z' && stat->state != 'X') {
      found.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
      if (firstOnly) break;
    }
  }
  ::closedir(proc);
  return found;
}

bool liveMember(pid_t group) { return !liveMembers(group, true).empty(); }

// Gives -1 for a vanished process, which never matches a real group id.
int processGroupOf(pid_t pid) {
  auto stat = statOf(std::to_string(pid).c_str());
  return stat ? stat->group : -1;
}

// The group's members but its leader, the launcher: the launcher would die of SIGTERM at once
// and take the program with it before it could end on its own. Each member is held by a pidfd
// and checked to be in the group again before the signal, so a recycled id is never hit.
void signalAllButLeader(pid_t group, int signal) {
  for (pid_t pid : liveMembers(group, false)) {
    if (pid == group) continue;
    // pidfd_open fails once the process is gone, and that member is skipped.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;
    if (processGroupOf(pid) == group) ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    ::close(fd);
  }
}

// Moves a descriptor below 10 to 10 or above with close-on-exec and closes the original, so no
// source can sit in slots 0 to 4, which the spawn file actions overwrite. Negative input passes
// through, and a failed move gives -1.
int raised(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// The launcher reports a program that a signal ended as 128 plus the signal.
constexpr int kLauncherSignalled = 128;

}  // namespace

// Monotonic seconds; every deadline and grace period here is measured against it, so wall-clock
// changes don't move them.
double AfterUpdateRuns::uptime() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Allocated once and never deleted, so no destructor runs at process exit.
AfterUpdateRuns& AfterUpdateRuns::shared() {
  static AfterUpdateRuns* runs = new AfterUpdateRuns;
  return *runs;
}

// Gives an empty Spawned on any setup failure. It gives quitting if a quit began before or during
// the launch, and otherwise started with the launcher's pid, which is also the group id. The
// launcher blocks on descriptor 4 until the group is registered and one byte is written to the
// gate.
AfterUpdateRuns::Spawned AfterUpdateRuns::spawn(const std::string& program, const std::vector<std::string>& arguments,
                                                const std::map<std::string, std::string>& environment,
                                                const std::string& directory,
                                                const sandbox::Confinement& confinement) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return {};
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return {};
  }
  int filter = -1, gate[2] = {-1, -1};
  // Closes whatever descriptors are still open and resets them to -1, so later calls close nothing
  // twice.
  auto destroy = [&] {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : {filter, gate[0], gate[1]})
      if (fd >= 0) ::close(fd);
    filter = gate[0] = gate[1] = -1;
  };
  {
    std::lock_guard guard(lock_);
    if (quitting_) {
      destroy();
      return {Spawned::Kind::quitting, 0};
    }
  }
  std::string launcher = sandbox::launcherPath();
  struct stat st {};
  if (launcher.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(program.c_str(), X_OK) != 0) {
    destroy();
    return {};
  }
  filter = raised(sandbox::seccompDescriptor(sandbox::seccompProgram(confinement)));
  // Both pipe ends are close-on-exec; dup2 onto 4 gives the child a copy without that flag, while
  // the write end stays in this process only.
  bool ok = filter >= 0 && ::pipe2(gate, O_CLOEXEC) == 0;
  if (ok) {
    gate[0] = raised(gate[0]);
    ok = gate[0] >= 0;
  }
  // The launcher leads a session and group of its own (the group id is its process id), and
  // keeps its program in that group; it starts the program only once the group is registered.
  sandbox::Confinement confined = confinement;
  confined.workingFolder = directory;
  // The program stays in the launcher's group (see above), and the launcher reads its gate from
  // descriptor 4.
  confined.newSession = false;
  confined.blockDescriptor = 4;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SETSID makes the launcher's pid its group id; the empty mask and all-default dispositions keep
  // this process's blocked or ignored signals from reaching it.
  ok = ok && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
       posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0;
  for (int fd = 0; ok && fd < 3; fd++)
    ok = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
  // The filter lands on 3, matching the descriptor passed to sandbox::arguments, and the gate
  // lands on 4.
  ok = ok && posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0 &&
       posix_spawn_file_actions_adddup2(&actions, filter, 3) == 0 &&
       posix_spawn_file_actions_adddup2(&actions, gate[0], 4) == 0 &&
       // Nothing else of ours reaches the launcher; it closes the filter and the gate itself.
       posix_spawn_file_actions_addclosefrom_np(&actions, 5) == 0;
  if (!ok) {
    destroy();
    return {};
  }
  std::vector<std::string> argv{launcher};
  for (std::string& a : sandbox::arguments(confined, 3)) argv.push_back(std::move(a));
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The launcher's environment is built from the given map alone.
  std::vector<std::string> env;
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ok = ::posix_spawn(&pid, launcher.c_str(), &actions, &attr, args.data(), envp.data()) == 0;
  // The write end is taken out before destroy closes the rest, so it survives to open the gate.
  int go = gate[1];
  gate[1] = -1;
  destroy();
  if (!ok) {
    ::close(go);
    return {};
  }
  if (afterLaunch_) afterLaunch_();
  std::unique_lock guard(lock_);
  // A quit may have begun during the spawn; the whole unregistered group is killed and its
  // launcher waited on, and the gate closes unopened.
  if (quitting_) {
    guard.unlock();
    // The launcher and whatever it made so far are in its group, still waiting at the gate.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(go);
    return {Spawned::Kind::quitting, 0};
  }
  // Registered before the gate opens, so a stop that starts now already sees the group.
  groups_.insert(pid);
  char byte = 1;
  while (::write(go, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(go);
  return {Spawned::Kind::started, pid};
}

// Refuses unregistered groups or a false condition, checked under the lock together with the pin.
// The pin keeps reap and stopAll from reaping the leader while the signal is sent, so -group can't
// reach a reused group id.
std::optional<int> AfterUpdateRuns::send(int signal, pid_t group, const std::function<bool()>& condition) {
  {
    std::lock_guard guard(lock_);
    if (!groups_.count(group) || (condition && !condition())) return std::nullopt;
    pinned_[group]++;
  }
  int result = 0;
  // SIGTERM spares the leader and always reports 0; other signals go to the whole group, the
  // launcher included.
  if (signal == SIGTERM) signalAllButLeader(group, signal);
  else result = ::kill(-group, signal);
  unpin(group);
  return result;
}

// A missing entry counts as one, so it is erased either way; a count of 2 drops to 1 and is kept.
void AfterUpdateRuns::unpin(pid_t group) {
  std::lock_guard guard(lock_);
  auto it = pinned_.find(group);
  int left = (it == pinned_.end() ? 1 : it->second) - 1;
  if (left <= 0) {
    if (it != pinned_.end()) pinned_.erase(it);
  } else {
    it->second = left;
  }
}

std::optional<int> AfterUpdateRuns::signalUnlessQuitting(int signal, pid_t group) {
  // No signal while a stopAll holds the group or a quit is underway, so quit's own sequence isn't
  // raced.
  return send(signal, group, [this, group] { return !stops_.count(group) && !quitting_; });
}

// Gives 0 while the group has a live member and -1 once it has none. kill(-group, 0) alone still
// succeeds while the leader is an unreaped zombie, so the /proc scan confirms. It gives nothing
// for an unregistered group.
std::optional<int> AfterUpdateRuns::probe(pid_t group) {
  {
    std::lock_guard guard(lock_);
    if (!groups_.count(group)) return std::nullopt;
    pinned_[group]++;
  }
  int result = ::kill(-group, 0);
  if (result == 0 && !liveMember(group)) result = -1;
  unpin(group);
  return result;
}

// A live answer returns at once; a gone or absent answer is checked again 5 ms later and the
// second answer stands.
std::optional<int> AfterUpdateRuns::probeTwice(pid_t group) {
  auto first = probe(group);
  if (!first || *first == 0) return first;
  pause(0.005);
  return probe(group);
}

// Sends SIGTERM, polls every 20 ms until the group is empty or grace seconds pass, then sends
// SIGKILL if members remain. It gives false when the SIGTERM, or a needed SIGKILL, is refused.
bool AfterUpdateRuns::endGroup(pid_t group, double grace) {
  if (!signalUnlessQuitting(SIGTERM, group)) return false;
  double start = uptime();
  for (;;) {
    auto member = probeTwice(group);
    if (!member || *member != 0) break;
    if (uptime() - start >= grace) break;
    pause(0.02);
  }
  auto still = probeTwice(group);
  if (!still || *still != 0) return true;
  return signalUnlessQuitting(SIGKILL, group).has_value();
}

// Loops every 10 ms, ending the group once. If members outlive SIGKILLs for 10 seconds, it gives
// up unless quitting. A status already reaped by stopAll is handed back first. The leader is
// waited on only when the group is empty and no stop, pin or quit holds it.
std::optional<int> AfterUpdateRuns::reap(pid_t group, double grace) {
  bool ended = false;
  std::optional<double> giveUp;
  for (;;) {
    if (!ended && endGroup(group, grace)) {
      ended = true;
      // If endGroup is refused during a quit, ended stays false and the loop waits for stopAll to
      // reap and leave the status.
      giveUp = uptime() + 10;
    }
    bool gone;
    auto member = probeTwice(group);
    if (!member || *member != 0) {
      gone = true;
    } else if (ended) {
      signalUnlessQuitting(SIGKILL, group);
      bool quitting;
      {
        std::lock_guard guard(lock_);
        quitting = quitting_;
      }
      if (giveUp && uptime() >= *giveUp && !quitting) return std::nullopt;
      gone = false;
    } else {
      gone = false;
    }
    {
      std::lock_guard guard(lock_);
      if (auto it = reapedByStop_.find(group); it != reapedByStop_.end()) {
        int status = it->second;
        reapedByStop_.erase(it);
        return status;
      }
      if (!groups_.count(group)) return std::nullopt;
      if (ended && gone && !stops_.count(group) && !pinned_.count(group) && !quitting_) {
        int status = 0;
        pid_t got = ::waitpid(group, &status, WNOHANG);
        if (got == group) {
          groups_.erase(group);
          return status;
        }
        // Any error but EINTR means the leader can't be waited on here, so the group is forgotten.
        if (got < 0 && errno != EINTR) {
          groups_.erase(group);
          return std::nullopt;
        }
      }
    }
    pause(0.01);
  }
}

// Polls every 100 ms, up to deadline seconds, for the launcher's exit. WNOWAIT leaves the zombie
// for reap to collect, and reap ends a group still running. Results: -2 if a quit stopped the
// group, -1 on timeout, signal death, lost status or a launcher code of 128 plus a signal, else
// the exit code. Status 0x0100 gives 1; code 143 gives -1.
int AfterUpdateRuns::wait(pid_t group, double deadline, double grace) {
  double start = uptime();
  bool exited = false;
  while (uptime() - start < deadline) {
    {
      std::lock_guard guard(lock_);
      if (!groups_.count(group)) {
        exited = true;
        break;
      }
      siginfo_t info{};
      int rc;
      do {
        info.si_pid = 0;
        rc = ::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT);
      } while (rc < 0 && errno == EINTR);
      // A waitid error, such as no such child, also ends the polling.
      if (rc < 0 || info.si_pid == group) {
        exited = true;
        break;
      }
    }
    pause(0.1);
  }
  std::optional<int> status = reap(group, grace);
  {
    std::lock_guard guard(lock_);
    if (stoppedByQuit_.erase(group)) return -2;
  }
  if (!status || !exited || (*status & 0x7f) != 0) return -1;
  int code = (*status >> 8) & 0xff;
  return code > kLauncherSignalled && code <= kLauncherSignalled + SIGRTMAX ? -1 : code;
}

// The epoch changes only on entering a quit, so a stop begun for an earlier quit finds its epoch
// stale after a resume and a new quit.
void AfterUpdateRuns::beginQuitLocked() {
  if (!quitting_) {
    quitting_ = true;
    ++epoch_;
  }
}

void AfterUpdateRuns::beginQuit() {
  std::lock_guard guard(lock_);
  beginQuitLocked();
}

// With an epoch it runs only while that quit is current; without one it begins a quit. Targets
// leave out groups already being stopped, so each is counted once. Phase one sends SIGTERM and
// polls every 10 ms until the grace end. Phase two sends SIGKILL to survivors and reaps leaders
// into reapedByStop_ for reap to return.
AfterUpdateQuitStops AfterUpdateRuns::stopAll(std::optional<uint64_t> epoch, double grace, double reapLimit,
                                              std::optional<double> from, std::optional<double> until) {
  double start = from.value_or(uptime());
  std::set<pid_t> snapshot, targets;
  {
    std::lock_guard guard(lock_);
    if (epoch) {
      if (!quitting_ || *epoch != epoch_) return {};
    } else {
      beginQuitLocked();
    }
    snapshot = groups_;
    for (pid_t g : snapshot)
      if (!stops_.count(g) && !stoppedByQuit_.count(g)) targets.insert(g);
    // Held stop counts make signalUnlessQuitting refuse these groups until the final release.
    for (pid_t g : snapshot) stops_[g]++;
    stoppedByQuit_.insert(snapshot.begin(), snapshot.end());
  }
  if (snapshot.empty()) return {};
  for (pid_t g : snapshot) send(SIGTERM, g);

  double graceEnd = start + grace;
  if (until) graceEnd = std::min(graceEnd, *until);
  std::set<pid_t> remaining = snapshot;
  AfterUpdateQuitStops counts;
  for (;;) {
    for (auto it = remaining.begin(); it != remaining.end();) {
      auto member = probeTwice(*it);
      if (!member || *member != 0) {
        bool counted;
        {
          std::lock_guard guard(lock_);
          // Groups that finishQuit killed at its deadline don't count as leaving on SIGTERM.
          counted = targets.count(*it) && !killedAtDeadline_.count(*it);
        }
        if (counted) counts.exitedOnTerm++;
        it = remaining.erase(it);
      } else {
        ++it;
      }
    }
    if (remaining.empty() || uptime() >= graceEnd) break;
    pause(0.01);
  }
  double graceEnded = uptime();
  // For 3 targets with 2 gone within the grace period, killed is 1, whether or not the third is
  // reaped afterwards.
  counts.killed = static_cast<int64_t>(targets.size()) - counts.exitedOnTerm;

  // The reap window runs at least reapLimit past the actual end of grace, capped by until. With
  // start 0, grace 2, reapLimit 3 and grace ending at 2.1, it ends at 5.1.
  double reapEnd = std::max(start + grace + reapLimit, graceEnded + reapLimit);
  if (until) reapEnd = std::min(reapEnd, *until);
  remaining = snapshot;
  for (;;) {
    for (auto it = remaining.begin(); it != remaining.end();) {
      auto member = probeTwice(*it);
      if (member && *member == 0) {
        send(SIGKILL, *it);
        ++it;
        continue;
      }
      bool leaves = true;
      {
        std::lock_guard guard(lock_);
        if (groups_.count(*it)) {
          // A pinned leader is not waited on while its signal is in flight; the group stays for
          // the next pass.
          if (pinned_.count(*it)) {
            leaves = false;
          } else {
            int status = 0;
            pid_t got = ::waitpid(*it, &status, WNOHANG);
            if (got == *it) {
              groups_.erase(*it);
              reapedByStop_[*it] = status;
            } else if (got == 0 || errno == EINTR) {
              leaves = false;
            } else {
              groups_.erase(*it);
            }
          }
        }
      }
      it = leaves ? remaining.erase(it) : std::next(it);
    }
    if (remaining.empty() || uptime() >= reapEnd) break;
    pause(0.005);
  }
  {
    std::lock_guard guard(lock_);
    for (pid_t g : snapshot)
      if (auto it = stops_.find(g); it != stops_.end() && --it->second <= 0) stops_.erase(it);
  }
  return counts;
}

// Begins the quit, records its epoch and a deadline of now plus limit, and runs stopAll on a
// global queue bounded by that deadline. The dispatch group entered here is left only after
// finished has run, and finishQuit waits on it.
void AfterUpdateRuns::stopForQuit(double limit, double grace, double reapLimit,
                                  std::function<void(AfterUpdateQuitStops)> finished) {
  auto done = std::make_shared<dispatch::Group>();
  done->enter();
  uint64_t e;
  double t;
  {
    std::lock_guard guard(lock_);
    beginQuitLocked();
    e = epoch_;
    t = uptime();
    quitStop_ = QuitStop{e, t + limit, done};
  }
  dispatch::Queue::global(dispatch::QoS::userInitiated).async([this, e, t, limit, grace, reapLimit, done, finished] {
    AfterUpdateQuitStops counts = stopAll(e, grace, reapLimit, t, t + limit);
    if (finished) finished(counts);
    done->leave();
  });
}

// With no current quit stop, it runs a full stopAll here and returns its counts. Otherwise it
// waits on the background stop until its deadline and returns nothing. If the wait reports false,
// each group still live is marked and sent SIGKILL.
std::optional<AfterUpdateQuitStops> AfterUpdateRuns::finishQuit(double grace, double reapLimit) {
  std::optional<QuitStop> stop;
  {
    std::lock_guard guard(lock_);
    if (quitting_ && quitStop_ && quitStop_->epoch == epoch_) stop = quitStop_;
  }
  if (!stop) return stopAll(std::nullopt, grace, reapLimit);
  double left = std::max(0.0, stop->deadline - uptime());
  if (stop->done->wait(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(left))))
    return std::nullopt;
  std::set<pid_t> groups;
  {
    std::lock_guard guard(lock_);
    groups = groups_;
  }
  for (pid_t g : groups) {
    auto member = probeTwice(g);
    if (!member || *member != 0) continue;
    {
      std::lock_guard guard(lock_);
      killedAtDeadline_.insert(g);
    }
    send(SIGKILL, g);
  }
  return std::nullopt;
}

// Deferred work runs after the lock is released, in the order it was queued; the epoch is kept, so
// a stale stopAll stays refused.
void AfterUpdateRuns::resume() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard guard(lock_);
    quitting_ = false;
    quitStop_.reset();
    killedAtDeadline_.clear();
    taken.swap(deferred_);
  }
  for (auto& work : taken) work();
}

// Work is queued only while quitting; false tells the caller to run it now.
bool AfterUpdateRuns::deferUntilResume(std::function<void()> work) {
  std::lock_guard guard(lock_);
  if (!quitting_) return false;
  deferred_.push_back(std::move(work));
  return true;
}

void AfterUpdateRuns::deferWhileQuitting(std::function<void()> task) {
  if (!deferUntilResume(task)) task();
}

bool AfterUpdateRuns::quitting() {
  std::lock_guard guard(lock_);
  return quitting_;
}

// Counts registered groups, including those ended but not yet reaped.
size_t AfterUpdateRuns::running() {
  std::lock_guard guard(lock_);
  return groups_.size();
}
