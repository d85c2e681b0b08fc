/*
 * Asks the system whether the person at the computer may go on, and reuses a success for just
 * under 60 seconds. confirm answers at once from the stored grant time, or else queues its
 * callback; only the first caller of a round starts the evaluator, and finish hands that one
 * answer to every queued callback. The default evaluator answers from a test value in a background
 * instance, and otherwise runs pkcheck on a detached thread, so callbacks can come back on any
 * thread.
 */
#include "sync/device_owner_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/log.h"
#include "platform/foundation/clock.h"
#include "sync/sync_host.h"

extern char** environ;

namespace sync_app {

namespace {

// A grant made at T still counts at T + 59.999999999 s but not at T + 60 s, because confirm
// compares the elapsed time with <=.
constexpr int64_t kGrantWindow = 59'999'999'999;  // nanoseconds; 60 seconds excluded

int64_t nowNanos() { return foundation::Clock::now().time_since_epoch().count(); }

// polkit's own check of the user at the session, through its command-line agent hook. Answers
// the exit status, or -1 when the check can't run at all.
int runPolkitCheck() {
  const char* program = "/usr/bin/pkcheck";
  // Answers -1 without spawning when pkcheck isn't present as an executable, which evaluate logs
  // as polkit not being installed.
  if (::access(program, X_OK) != 0) return -1;
  std::string pid = std::to_string(::getpid());
  const char* argv[] = {program, "--action-id", "org.freedesktop.policykit.exec", "--process", pid.c_str(),
                        "--allow-user-interaction", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error are both sent to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child;
  int rc = posix_spawn(&child, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Collects the child's exit status, and waits again when a signal interrupts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that a signal ended also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

DeviceOwnerCheck::DeviceOwnerCheck(Evaluator evaluator) : evaluator_(std::move(evaluator)) {}

void DeviceOwnerCheck::confirm(const std::string& reason, Callback then) {
  {
    std::unique_lock guard(lock_);
    if (grantedAt_ && nowNanos() - *grantedAt_ <= kGrantWindow) {
      // Unlocks before the callback runs, so the callback may call confirm or clearGrant on this
      // object without deadlock.
      guard.unlock();
      then(true);
      return;
    }
    // An evaluation is already running, so this callback waits for its answer instead of opening a
    // second prompt.
    if (waiting_) {
      waiting_->push_back(std::move(then));
      return;
    }
    waiting_.emplace();
    waiting_->push_back(std::move(then));
  }
  // Runs outside the lock. The completion captures this, so the object must outlive every
  // evaluation it starts.
  evaluator_(reason, [this](bool granted) { finish(granted); });
}

void DeviceOwnerCheck::finish(bool granted) {
  std::vector<Callback> callbacks;
  {
    std::lock_guard guard(lock_);
    // A denial leaves any earlier grant time as it was.
    if (granted) grantedAt_ = nowNanos();
    if (waiting_) callbacks = std::move(*waiting_);
    waiting_.reset();
  }
  // The callbacks run outside the lock, so one that calls confirm again starts a fresh round.
  for (auto& callback : callbacks) callback(granted);
}

void DeviceOwnerCheck::clearGrant() {
  std::lock_guard guard(lock_);
  grantedAt_.reset();
}

void DeviceOwnerCheck::evaluate(const std::string& reason, Callback completion) {
  const SyncHost& host = SyncHost::shared();
  if (host.isBackground()) {
    // A missing test value counts as a denial.
    bool granted = host.test("reauth") == std::optional<std::string>("granted");
    velto::log::line("[sync] ", "device owner check (" + reason + ") in a hidden test instance, no prompt: " +
                                 (granted ? "granted" : "denied"));
    completion(granted);
    return;
  }
  // The prompt blocks until the user answers; it runs on a thread of its own.
  std::thread([completion = std::move(completion)] {
    int status = runPolkitCheck();
    // 0 authorised; 1 to 3 not authorised or dismissed; anything else: no check here.
    if (status < 0 || status > 3) {
      velto::log::line("[sync] ", std::string("device owner check unavailable: ") +
                                   (status < 0 ? "polkit isn't installed" : "polkit couldn't check"));
      completion(false);
      return;
    }
    completion(status == 0);
  }).detach();
}

}  // namespace sync_app
