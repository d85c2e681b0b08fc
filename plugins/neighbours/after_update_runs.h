// The least the plug-in store needs of the updater's after-update program runs until the updater
// is built: starting a plug-in program's after-update step in a process group of its own, waiting
// for it with a deadline, and stopping every such program when the app quits, counting how many
// ended on the terminate signal and how many had to be killed. The updater replaces it.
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

namespace dispatch {
class Group;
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

  Spawned spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment, const std::string& directory);
  // -2: the quit stop ended it; -1: no exit of its own by the deadline, a signal, or not reaped;
  // else its exit status. Deadline and grace in seconds.
  int wait(pid_t group, double deadline, double grace);
  void stopForQuit(double limit, double grace, double reapLimit, std::function<void(AfterUpdateQuitStops)> finished);
  AfterUpdateQuitStops stopAll(std::optional<uint64_t> epoch, double grace, double reapLimit);
  std::optional<AfterUpdateQuitStops> finishQuit(double grace, double reapLimit);
  void resume();

  // The quit flow's terminate request: quitting, a new quit epoch unless already quitting.
  void beginQuit();
  bool quitting();
  size_t running();
  // Under the lock: while quitting, `task` waits in `deferred` for a cancelled quit; else it runs now.
  void deferWhileQuitting(std::function<void()> task);

 private:
  AfterUpdateRuns() = default;
  std::optional<int> reapLocked(pid_t pid);

  std::mutex lock_;
  bool quitting_ = false;
  uint64_t epoch_ = 0;
  std::set<pid_t> groups_;
  std::set<pid_t> stoppedByQuit_;
  std::map<pid_t, int> reaped_;
  std::vector<std::function<void()>> deferred_;
  struct Stop {
    uint64_t epoch = 0;
    double deadline = 0;
    std::shared_ptr<dispatch::Group> group;
  };
  std::optional<Stop> stop_;
};
