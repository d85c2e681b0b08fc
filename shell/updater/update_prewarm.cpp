/*
 * Launches the executable of a staged update copy once, ahead of installing it, and records how
 * that run went. warm finds the newest staged copy with the wanted build, stops any earlier run
 * and calls launch. launch verifies and spawns the copy off the main queue, waits for it on a
 * detached thread and stops it after 90 s. The background blocks never touch the shared State,
 * reaching back only by queuing finish on the main queue, whose generation check ignores runs
 * already stopped or replaced. beforeInstall holds an install back until the run finishes or 15 s
 * pass.
 */
#include "shell/updater/update_prewarm.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/updates/updater.h"
#include "shell/updater/updater_host.h"

namespace updater::UpdatePrewarm {

namespace {

// Wall-clock milliseconds since the epoch, for the record's at field; durations use the steady
// clock instead.
double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void log(const std::string& line) { velto::log::line("Velto: ", line); }

// Overwrites the single record under kRecordKey. Status -1 marks a started run, -2 a failed spawn,
// -3 an unverified copy and 9 a stop; any other value is the exit code or the terminating signal
// number.
void save(const std::string& version, int64_t status, int64_t ms) {
  velto::Value::Object record;
  record.set("build", velto::Value(version));
  record.set("at", velto::Value(nowMs()));
  record.set("ms", velto::Value(ms));
  record.set("status", velto::Value(status));
  foundation::UserDefaults::standard().setObject(velto::Value(std::move(record)), kRecordKey);
}

// One launch of one version, shared by the spawning block, the waiting thread, the watchdog and
// stop; whichever settles it first writes the record.
struct Attempt {
  std::string version;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::mutex lock;
  bool settled = false;
  pid_t pid = 0;

  // With the lock held.
  void settle(int64_t status) {
    // Only the first settle counts, so a stop and the exit the waiting thread then sees write a
    // single record.
    if (settled) return;
    settled = true;
    // A zero pid tells stop and the watchdog there is no process left to kill.
    pid = 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    save(version, status, ms);
    log("prewarmed update " + version + " in " + std::to_string(ms) + " ms (status " + std::to_string(status) + ")");
  }
};

struct State {
  std::vector<std::string> started;
  std::vector<std::function<void()>> afterRun;
  std::shared_ptr<Attempt> attempt;
  // Set while a run of this version is in progress; warm and beforeInstall compare against it.
  std::optional<std::string> runningVersion;
  // Raised by every launch and stop; a queued finish carrying an older number does nothing.
  uint64_t generation = 0;
  // Makes sure the terminate observer is added only once per process.
  bool terminateObserver = false;
};

State& state() {
  // Allocated once and never freed, so it is never destroyed at process exit while the terminate
  // observer may still call stop.
  static auto* s = new State();
  return *s;
}

void finish(uint64_t generation) {
  State& s = state();
  if (s.generation != generation) return;
  s.runningVersion.reset();
  s.attempt.reset();
  // Moved out first so callbacks that call beforeInstall again add to a fresh list instead of the
  // one being run.
  auto waiting = std::move(s.afterRun);
  s.afterRun.clear();
  for (auto& w : waiting) w();
}

void launch(const std::string& bundle, const std::string& executable, const std::string& version) {
  State& s = state();
  if (!s.terminateObserver) {
    s.terminateObserver = true;
    foundation::NotificationCenter::defaultCenter().addObserver("NSApplicationWillTerminateNotification", nullptr,
                                                                [](const foundation::Notification&) { stop(); });
  }
  // The attempt's generation, captured by every block that later queues finish.
  uint64_t generation = ++s.generation;
  auto attempt = std::make_shared<Attempt>();
  attempt->version = version;
  // The in-progress record is written before any work, so it shows a run started even if no later
  // settle happens.
  save(version, -1, 0);
  s.attempt = attempt;
  s.runningVersion = version;
  std::map<std::string, std::string> environment = UpdaterHost::current().environmentForChildProcesses();
  // Dynamic-loader and VELTO_ variables of this process are dropped, and VELTO_PREWARM alone is
  // added to mark the child's run.
  std::erase_if(environment, [](const auto& entry) {
    return entry.first.rfind("DYLD_", 0) == 0 || entry.first.rfind("VELTO_", 0) == 0;
  });
  environment["VELTO_PREWARM"] = "1";
  dispatch::Queue::global(dispatch::QoS::utility).async([attempt, generation, bundle, executable, environment] {
    // Linux apps carry no code signature: a copy counts as this app's only when this process
    // verified the archive it was unpacked from against the bundle's key.
    if (!updates::isVerifiedStagedCopy(bundle)) {
      {
        // Settled under the lock like every other outcome, so a stop racing with this check
        // records only one status.
        std::lock_guard guard(attempt->lock);
        attempt->settle(-3);
      }
      log("not prewarming " + bundle + ": its signature isn't this app's");
      dispatch::Queue::main().async([generation] { finish(generation); });
      return;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = executable;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input, output and error of the child all point at /dev/null.
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    // On glibc 2.34 or later every other descriptor is closed in the child; elsewhere descriptors
    // opened without close-on-exec can stay open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    int error = 0;
    bool spawned = false, alreadySettled = false;
    pid_t pid = 0;
    {
      // Spawning under the lock means stop either sees the pid and kills it, or settles first so
      // that no process starts at all.
      std::lock_guard guard(attempt->lock);
      if (attempt->settled) {
        alreadySettled = true;
      } else {
        error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        spawned = error == 0;
        if (spawned) attempt->pid = pid;
      }
    }
    posix_spawn_file_actions_destroy(&actions);
    // Already stopped: stop wrote the record and raised the generation, so there is nothing to
    // finish.
    if (alreadySettled) return;
    if (!spawned) {
      {
        std::lock_guard guard(attempt->lock);
        attempt->settle(-2);
      }
      // error holds posix_spawn's return value, which is the error number strerror expects.
      log("couldn't prewarm update " + attempt->version + ": " + std::strerror(error));
      dispatch::Queue::main().async([generation] { finish(generation); });
      return;
    }
    // A detached thread blocks in waitpid so no queue is held for the child's whole run.
    std::thread([attempt, pid, generation] {
      int status = 0;
      // Retried after an interrupting signal until the child is reaped.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Example: exit(3) records 3, and death by SIGTERM records 15; exit codes and signal numbers
      // share one field.
      int64_t code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      {
        std::lock_guard guard(attempt->lock);
        attempt->settle(code);
      }
      dispatch::Queue::main().async([generation] { finish(generation); });
    }).detach();
    // Watchdog on the main queue: after 90 s it stops the run only if this attempt is still the
    // current one and its process still runs.
    dispatch::Queue::main().after(std::chrono::seconds(90), [attempt] {
      bool runs;
      {
        std::lock_guard guard(attempt->lock);
        runs = !attempt->settled && attempt->pid != 0;
      }
      // state() is read here on the main queue, where finish also changes it.
      if (state().attempt == attempt && runs) {
        log("update prewarm still running after 90 s; stopping it");
        stop();
      }
    });
  });
}

}  // namespace

std::vector<std::string>& started() { return state().started; }

std::optional<std::string> running() { return state().runningVersion; }

// Keeps staged copies whose bundle names an executable this process may run; others can't be
// prewarmed.
std::vector<StagedUpdateCopies::StagedApp> stagedApps(const std::optional<std::string>& bundleId,
                                                      const std::optional<std::string>& caches) {
  std::vector<StagedUpdateCopies::StagedApp> out;
  for (auto& copy : StagedUpdateCopies::copies(bundleId, caches)) {
    foundation::Bundle bundle(copy.bundle);
    if (bundle.executablePath().empty() || ::access(bundle.executablePath().c_str(), X_OK) != 0) continue;
    out.push_back(std::move(copy));
  }
  return out;
}

std::optional<std::string> stagedApp(const std::string& version, const std::optional<std::string>& bundleId,
                                     const std::optional<std::string>& caches) {
  // Among copies with the exact build, keeps the most recently modified: two copies of build 200
  // modified at 10 s and 20 s give the second.
  std::optional<StagedUpdateCopies::StagedApp> best;
  for (auto& copy : stagedApps(bundleId, caches)) {
    const velto::Value& v = foundation::Bundle(copy.bundle).objectForInfoDictionaryKey("CFBundleVersion");
    if (!v.isString() || v.asString() != version) continue;
    if (!best || copy.modified > best->modified) best = copy;
  }
  if (!best) return std::nullopt;
  return best->bundle;
}

void warm(const std::string& version) {
  State& s = state();
  // A run of this version already going is reused rather than restarted.
  if (s.runningVersion == version) return;
  // Prewarming is off unless the host's updatePrewarm switch is on.
  if (!UpdaterHost::current().switchOn("updatePrewarm")) return;
  auto copy = stagedApp(version, foundation::Bundle::main().bundleIdentifier(), StagedUpdateCopies::userCaches());
  if (!copy) return;
  std::string executable = foundation::Bundle(*copy).executablePath();
  if (executable.empty()) return;
  // One run at a time: an earlier attempt is killed and settled before the new one starts.
  stop();
  launch(*copy, executable, version);
}

void stop() {
  State& s = state();
  if (auto attempt = s.attempt) {
    std::lock_guard guard(attempt->lock);
    // The kill happens under the lock the spawn used, so a pid is never missed between spawn and
    // settle; status 9 is recorded here, not by the waiting thread.
    if (!attempt->settled && attempt->pid != 0) ::kill(attempt->pid, SIGKILL);
    attempt->settle(9);
  }
  s.attempt.reset();
  s.runningVersion.reset();
  // Leaves afterRun as it is; installs waiting on a stopped run go ahead at their 15 s timer or at
  // a later finish.
  s.generation++;
}

void beforeInstall(const std::string& version, std::function<void()> install) {
  warm(version);
  State& s = state();
  // When no run of this version is going after warm, e.g. prewarm is off or no staged copy exists,
  // the install runs at once.
  if (s.runningVersion != version) {
    install();
    return;
  }
  // A shared one-shot: the same wrapper waits in afterRun and on a 15 s timer, and whichever runs
  // first installs while the other finds it empty.
  auto once = std::make_shared<std::function<void()>>(std::move(install));
  auto wrapper = [once] {
    if (!*once) return;
    // Cleared before the call, so a re-entrant call of the wrapper during install doesn't install
    // twice.
    auto run = std::move(*once);
    *once = nullptr;
    run();
  };
  s.afterRun.push_back(wrapper);
  // The install waits no longer than this 15 s timer for the run, even though the watchdog lets it
  // go on for 90 s.
  dispatch::Queue::main().after(std::chrono::seconds(15), wrapper);
}

}  // namespace updater::UpdatePrewarm
