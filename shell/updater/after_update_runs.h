// The programs plug-ins register to run once after an update: each starts as the leader of a
// process group of its own with its standard descriptors on /dev/null, is waited for with a
// deadline and ended (SIGTERM, a grace, SIGKILL) when it outlives it. When the app quits every
// group still running is stopped within a limit and counted: ended on SIGTERM or killed. While a
// quit is being decided nothing new starts, and work put off meanwhile runs again if the quit is
// cancelled. A group is signalled only while its leader is an unreaped child of ours, and is
// pinned while a signal is in flight, so no signal reaches a recycled process id.
//
// Every program starts confined by the launcher (bubblewrap), which leads the group: the group's
// SIGTERM goes to the launcher's programs only (the launcher ends with them and answers their
// status), SIGKILL and the probes to the whole group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sandbox/bwrap_launcher.h"

namespace dispatch {
class Group;
}
namespace updater::testing {
void setAfterLaunch(std::function<void()> hook);
}

struct AfterUpdateQuitStops {
  int64_t exitedOnTerm = 0;
  int64_t killed = 0;
  bool operator==(const AfterUpdateQuitStops&) const = default;
};

class AfterUpdateRuns {
 public:
  static AfterUpdateRuns& shared();

  struct Spawned {
    enum class Kind { started, failed, quitting };
    Kind kind = Kind::failed;
    pid_t pid = 0;
  };

  // Starts `program` under `confinement` (its working folder becomes `directory`); failed when
  // the launcher isn't installed or the program isn't an executable file.
  Spawned spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment, const std::string& directory,
                const sandbox::Confinement& confinement);
  // -2: a quit stop took it; -1: ended at its deadline, by a signal, or not reaped; else its exit
  // code. Deadline and grace in seconds.
  int wait(pid_t group, double deadline, double grace);
  void stopForQuit(double limit, double grace, double reapLimit, std::function<void(AfterUpdateQuitStops)> finished);
  // One stop pass over every group; with an epoch only while that quit is under way.
  AfterUpdateQuitStops stopAll(std::optional<uint64_t> epoch, double grace, double reapLimit,
                               std::optional<double> from = std::nullopt, std::optional<double> until = std::nullopt);
  std::optional<AfterUpdateQuitStops> finishQuit(double grace, double reapLimit);
  void resume();
  void beginQuit();
  // While quitting, keeps `work` for resume() and answers true; else false (the caller runs it).
  bool deferUntilResume(std::function<void()> work);
  // The same, running `task` at once when no quit is under way.
  void deferWhileQuitting(std::function<void()> task);
  bool quitting();
  size_t running();

  // Seconds of the monotonic clock.
  static double uptime();

 private:
  friend void updater::testing::setAfterLaunch(std::function<void()> hook);
  AfterUpdateRuns() = default;
  std::optional<int> send(int signal, pid_t group, const std::function<bool()>& condition = {});
  std::optional<int> signalUnlessQuitting(int signal, pid_t group);
  void unpin(pid_t group);
  // 0: a member is there; -1: none; nothing: not ours (any more).
  std::optional<int> probe(pid_t group);
  std::optional<int> probeTwice(pid_t group);
  bool endGroup(pid_t group, double grace);
  std::optional<int> reap(pid_t group, double grace);
  void beginQuitLocked();

  std::mutex lock_;
  std::set<pid_t> groups_;
  std::map<pid_t, int> stops_;
  std::map<pid_t, int> pinned_;
  std::set<pid_t> stoppedByQuit_;
  std::set<pid_t> killedAtDeadline_;
  std::map<pid_t, int> reapedByStop_;
  bool quitting_ = false;
  uint64_t epoch_ = 0;
  std::vector<std::function<void()>> deferred_;
  struct QuitStop {
    uint64_t epoch = 0;
    double deadline = 0;
    std::shared_ptr<dispatch::Group> done;
  };
  std::optional<QuitStop> quitStop_;
  // Run right after a program was spawned, outside the lock (after_update_runs_testing.h).
  std::function<void()> afterLaunch_;
};
