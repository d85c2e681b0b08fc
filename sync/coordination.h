// Coordinated file access: every read, write, removal and move in the sync folder or a shared
// folder happens while this process holds an advisory lock (flock) on the item's folder, shared
// for reading and exclusive for changes, so two instances never see each other's half-done
// changes. A SyncCoordination bounds the wait for access with a time-out, after which the
// operation is abandoned with TimedOut and its work never runs; cancelAll() ends every wait.
// Without a coordination an operation waits as long as the lock is held.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sync_app {

class SyncCoordination : public std::enable_shared_from_this<SyncCoordination> {
 public:
  struct TimedOut : std::exception {
    const char* what() const noexcept override { return "The file didn't answer in time."; }
  };

  // One wait for access; cancelling it makes the wait end without access.
  class Coordinator;

  static std::shared_ptr<SyncCoordination> make(double timeoutSeconds);
  double timeout() const { return timeout_; }

  using Work = std::function<void(const std::string& granted)>;
  using MoveWork = std::function<void(const std::string& source, const std::string& destination)>;

  // Each throws TimedOut, the coordinator's error (a std::system_error: the item's folder can't
  // be opened or locked) or whatever the work throws.
  static void read(const std::shared_ptr<SyncCoordination>& coordination, const std::string& path, const Work& work);
  static void write(const std::shared_ptr<SyncCoordination>& coordination, const std::string& path, const Work& work);
  static void move(const std::shared_ptr<SyncCoordination>& coordination, const std::string& source,
                   const std::string& destination, const MoveWork& work);

  void cancelAll();
  void resume();

 private:
  explicit SyncCoordination(double timeoutSeconds) : timeout_(timeoutSeconds) {}
  struct Attempt {
    bool started = false;
    bool expired = false;
    bool finished = false;
  };
  // `access` waits on the coordinator, then runs the work only if the gate answers true.
  void run(const std::shared_ptr<Coordinator>& coordinator,
           const std::function<void(const std::function<bool()>& gate)>& access);

  double timeout_;
  std::mutex lock_;
  std::map<Coordinator*, std::shared_ptr<Coordinator>> active_;
  bool cancelled_ = false;
};

// True when the error says the file or folder doesn't exist (ENOENT, also when nested).
bool isMissing(const std::exception_ptr& error);

}  // namespace sync_app
