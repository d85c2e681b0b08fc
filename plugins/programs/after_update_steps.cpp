// The after-update side of the program links: each step as its own process from the version
// folder, one after another; the version marked done only when all exited with 0; stopping them
// at quit and keeping the counts for the UI.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <semaphore>

#include "base/files.h"
#include "base/json.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"
#include "plugins/programs/link_checks.h"
#include "plugins/programs/program_links.h"
#include "plugins/runtime/plugin_sandbox.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"

namespace plugins::PluginProgramLinks {

namespace {

// Both go to runs.wait for every step; the kQuit and kReap values go to the two quit paths below.
constexpr double kStepDeadline = 300, kStepGrace = 3;
// kQuitLimit goes to stopForQuit; the 2500 ms fallback timer in stopAfterUpdates matches it.
constexpr double kQuitLimit = 2.5, kQuitGrace = 1.0, kReapLimit = 0.5;
// recordWithinLimit returns after at most this long, whether or not the record has been written.
constexpr auto kRecordWait = std::chrono::milliseconds(250);
// Kept in the host's app data folder; see quitStopsPath.
constexpr const char* kQuitStopsFile = "after-update-quit-stops.json";

std::mutex gObserverLock;
// Set once and never cleared, so watchQuit adds its observers only once per process.
bool gObserving = false;
// Serialises the file's read-and-rewrite in recordQuitStops against the read-and-delete in
// takeQuitStops.
std::mutex gQuitStopsLock;
std::mutex gConsentLock;
std::string& consentValue() {
  // Allocated and never destroyed, so the value stays usable from callbacks that run during
  // process exit.
  static auto* consent = new std::string;
  return *consent;
}

const dispatch::Queue& quitStopsQueue() {
  // A serial queue, so records are written one at a time in the order they were posted.
  static const dispatch::Queue* q = new dispatch::Queue(dispatch::Queue::serial("velto.plugin-programs.quit-stops"));
  return *q;
}

// Returns a copy taken under the lock, so callers can compare it later without holding the lock.
std::string currentConsent() {
  std::lock_guard guard(gConsentLock);
  return consentValue();
}

// Nothing when the host offers no app data folder or it yields none; then quit stops are neither
// recorded nor taken.
std::optional<std::string> quitStopsPath() {
  PluginsHost host = PluginsHost::current();
  if (!host.appDataFolder) return std::nullopt;
  auto folder = host.appDataFolder();
  if (!folder) return std::nullopt;
  return *folder + "/" + kQuitStopsFile;
}

// Counts are never negative, so only the upward overflow is clamped: max - 1 plus 5 gives max.
int64_t saturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

// A count as the file holds it: an integer, at least 0, at most the 64-bit limit.
int64_t countOf(const velto::Value* v) {
  if (!v || !v->isNumber()) return 0;
  if (v->isInt()) return std::max<int64_t>(v->asInt(), 0);
  double d = v->asDouble();
  // NaN, infinities, fractions such as 1.5 and negatives all read as 0.
  if (!std::isfinite(d) || d != std::trunc(d) || d < 0) return 0;
  // This literal is 2^63 as a double, and a cast of such a value to int64 is undefined, so the
  // clamp comes first.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

// The run goes to deferWhileQuitting, and the closure it holds posts runAfterUpdateSteps back onto
// afterUpdateQueue, so the run starts again from its `from` step.
void requeue(AfterUpdateRun run) {
  AfterUpdateRuns::shared().deferWhileQuitting(
      [run = std::move(run)] { afterUpdateQueue().async([run] { runAfterUpdateSteps(run); }); });
}

ProgramPlaces placesOf(const AfterUpdateRun& run) { return ProgramPlaces{run.store, run.binDir, run.shadowable}; }

}  // namespace

const dispatch::Queue& afterUpdateQueue() {
  // A serial queue, so after-update runs go one at a time.
  static const dispatch::Queue* q = new dispatch::Queue(dispatch::Queue::serial("velto.plugin-programs.after-update"));
  return *q;
}

// Every inherited variable starting with VELTO_ is dropped. Only when the host reports a data
// directory are HOME, VELTO_DATA_DIR and possibly VELTO_CLI_HOME set. HOME is made beside the
// store: store "/a/b/Programs" gives "/a/b/ProgramsHome", and a store with no slash gives
// "./ProgramsHome".
std::map<std::string, std::string> childEnvironment(const ProgramPlaces& places) {
  std::map<std::string, std::string> env;
  for (auto& [name, value] : foundation::ProcessInfo::processInfo().environment())
    if (name.rfind("VELTO_", 0) != 0) env[name] = value;
  PluginsHost host = PluginsHost::current();
  auto data = host.dataDirectory ? host.dataDirectory() : std::nullopt;
  if (data) {
    std::string store = places.store;
    size_t slash = store.rfind('/');
    std::string home = (slash == std::string::npos ? std::string(".") : store.substr(0, slash)) + "/ProgramsHome";
    velto::files::makeFolders(home);
    env["HOME"] = home;
    env["VELTO_DATA_DIR"] = *data;
    if (host.instance)
      if (auto cliHome = host.instance("cliHome")) env["VELTO_CLI_HOME"] = *cliHome;
  }
  return env;
}

sandbox::Confinement stepConfinement(const std::string& versionFolder,
                                     const std::map<std::string, std::string>& environment,
                                     const std::string& temporary) {
  std::vector<std::string> homes;
  // The homes given to the sandbox are whichever of these two childEnvironment set.
  for (const char* name : {"HOME", "VELTO_CLI_HOME"})
    if (auto it = environment.find(name); it != environment.end()) homes.push_back(it->second);
  PluginsHost host = PluginsHost::current();
  auto data = host.appDataFolder ? host.appDataFolder() : std::nullopt;
  std::string config = host.configDirectory ? host.configDirectory() : std::string();
  // Without a data folder to keep out, no home is opened to the program.
  if (!data) homes.clear();
  return PluginSandbox::afterUpdate(versionFolder, homes, temporary, homeFolder(), data.value_or(""), config);
}

// The run is claimed and leased, then each step from run.from is spawned and awaited in turn.
// Before each step the plug-in lock is taken and the generation, the "current" link and the
// digest, if any, are checked again. A failing step marks the run unsuccessful but the later steps
// still run.
void runAfterUpdateSteps(AfterUpdateRun run) {
  AfterUpdateRuns& runs = AfterUpdateRuns::shared();
  // While quitting, the whole run is deferred untouched.
  if (runs.quitting()) return requeue(std::move(run));
  ProgramPlaces places = placesOf(run);
  // Without the claim there is nothing to release, so this return skips finish; every later return
  // goes through it.
  if (!PluginPrograms::claimAfterUpdate(run.plugin, run.version, places)) return;
  auto leased = PluginPrograms::lease(run.plugin, run.version, places);
  std::string folder = PluginPrograms::versionFolder(run.plugin, run.version, places);
  std::map<std::string, std::string> environment = childEnvironment(places);
  std::string temporary = foundation::ProcessInfo::processInfo().environmentValue("TMPDIR").value_or("/tmp");
  sandbox::Confinement confinement = stepConfinement(folder, environment, temporary);
  // Removes the lease file and releases the claim; it is called on each exit path below.
  auto finish = [&] {
    if (leased) ::unlink(leased->c_str());
    PluginPrograms::releaseAfterUpdate(run.plugin, run.version, places);
  };
  for (size_t i = run.from; i < run.steps.size(); i++) {
    if (!isCurrent(run.plugin, run.generation)) return finish();
    int held = PluginPrograms::lock(run.plugin, places);
    if (held < 0) return finish();
    // The plug-in's "current" link must still name this version, or the steps stop.
    if (FolderSafety::linkTarget(places.store + "/" + run.plugin + "/current") != run.version) {
      ::close(held);
      return finish();
    }
    // With a digest, the folder must still be sealed and its payload match; otherwise the version
    // is dropped as current unless trusted.
    if (run.digest && (!FolderSafety::isSealed(folder, true) ||
                       FolderSafety::payloadDigest(folder, true, true) != run.digest)) {
      ::close(held);
      PluginPrograms::dropCurrentUnlessTrusted(run.plugin, run.programs, places, {}, {}, run.version);
      return finish();
    }
    const AfterUpdateStep& step = run.steps[i];
    // The spawn happens while the lock is held, so the checks above and the start are covered
    // together; the lock is closed before the wait.
    auto spawned = runs.spawn(folder + "/" + step.path, step.arguments, environment, temporary, confinement);
    ::close(held);
    if (spawned.kind == AfterUpdateRuns::Spawned::Kind::quitting) {
      // The copy keeps run.succeeded and starts at this step, so the step that couldn't start runs
      // again.
      AfterUpdateRun again = run;
      again.from = i;
      requeue(std::move(again));
      return finish();
    }
    // A step that couldn't be started counts as failed, but the rest still run.
    if (spawned.kind == AfterUpdateRuns::Spawned::Kind::failed) {
      run.succeeded = false;
      continue;
    }
    int status = runs.wait(spawned.pid, kStepDeadline, kStepGrace);
    // A -2 from wait is handled like a quitting spawn: this step is requeued to run again.
    if (status == -2) {
      AfterUpdateRun again = run;
      again.from = i;
      requeue(std::move(again));
      return finish();
    }
    if (status != 0) run.succeeded = false;
  }
  // The version is marked done only if every step succeeded and the generation is still current
  // after the last one.
  if (run.succeeded && isCurrent(run.plugin, run.generation))
    PluginPrograms::markAfterUpdate(run.plugin, run.version, places);
  finish();
}

void watchQuit() {
  std::lock_guard guard(gObserverLock);
  if (gObserving) return;
  gObserving = true;
  auto& center = foundation::NotificationCenter::defaultCenter();
  // At termination, finishQuit hands over counts only when it has some, and they are recorded
  // within kRecordWait.
  center.addObserver(appkit::NSApplicationWillTerminateNotification, nullptr, [](const auto&) {
    if (auto counts = AfterUpdateRuns::shared().finishQuit(kQuitGrace, kReapLimit)) recordWithinLimit(*counts);
  });
  center.addObserver("VeltoHostQuitCancelled", nullptr, [](const auto&) { AfterUpdateRuns::shared().resume(); });
}

// `done` runs exactly once on the main queue: either from the 2500 ms timer or after stopForQuit
// reports its counts, whichever comes first.
void stopAfterUpdates(std::function<void()> done) {
  auto once = std::make_shared<std::once_flag>();
  auto wrapped = [once, done = std::move(done)] { std::call_once(*once, [&] { if (done) done(); }); };
  dispatch::Queue::main().after(std::chrono::milliseconds(2500), wrapped);
  AfterUpdateRuns::shared().stopForQuit(kQuitLimit, kQuitGrace, kReapLimit, [wrapped](AfterUpdateQuitStops counts) {
    recordWithinLimit(counts);
    dispatch::Queue::main().async(wrapped);
  });
}

void setQuitStopsConsent(std::string consent) {
  std::lock_guard guard(gConsentLock);
  consentValue() = std::move(consent);
}

void recordWithinLimit(AfterUpdateQuitStops counts) {
  // Nothing is written when no step had to be stopped.
  if (counts.exitedOnTerm == 0 && counts.killed == 0) return;
  // The consent is snapshotted now, so recordQuitStops can tell whether it changed before the
  // write.
  std::string consent = currentConsent();
  auto recorded = std::make_shared<std::binary_semaphore>(0);
  quitStopsQueue().async([counts, consent, recorded] {
    recordQuitStops(counts, consent);
    recorded->release();
  });
  (void)recorded->try_acquire_for(kRecordWait);
}

// Counts are added only while the consent is non-empty and unchanged since the snapshot. A file
// kept under another consent starts over: stored "a" with 3, then "b" with 1, gives "b" with 1.
// The file is replaced whole with mode 0600.
void recordQuitStops(AfterUpdateQuitStops counts, const std::string& consent) {
  std::lock_guard guard(gQuitStopsLock);
  if (consent.empty() || consent != currentConsent()) return;
  auto path = quitStopsPath();
  if (!path) return;
  auto [oldConsent, old] = readQuitStops(*path);
  if (oldConsent != consent) old = {};
  velto::Value::Object file;
  file.set("consent", velto::Value(consent));
  file.set("exitedOnTerm", velto::Value(saturatingAdd(old.exitedOnTerm, counts.exitedOnTerm)));
  file.set("killed", velto::Value(saturatingAdd(old.killed, counts.killed)));
  (void)velto::files::atomicReplace(*path, velto::JSONText(velto::Value(std::move(file))), 0600);
}

std::pair<std::string, AfterUpdateQuitStops> parseQuitStops(std::string_view text) {
  auto parsed = velto::parseJSON(text);
  // Anything that isn't an object with a string consent gives an empty consent and zero counts;
  // missing or bad counts read as 0.
  if (!parsed || !parsed->isObject()) return {"", {}};
  const velto::Value* consent = parsed->find("consent");
  if (!consent || !consent->isString()) return {"", {}};
  return {consent->asString(), {countOf(parsed->find("exitedOnTerm")), countOf(parsed->find("killed"))}};
}

std::pair<std::string, AfterUpdateQuitStops> readQuitStops(const std::string& path) {
  // Files over 1048576 bytes, or any failed read, give the empty result.
  auto read = velto::files::readBounded(path, 1048576, false);
  if (read.status != velto::files::ReadStatus::ok) return {"", {}};
  return parseQuitStops(read.contents);
}

// Read and delete happen under gQuitStopsLock, so a record can't land between them and be lost.
// With no file, the reply has an empty consent and zero counts.
void takeQuitStops(std::function<void(Reply)> done) {
  queue().async([done = std::move(done)] {
    std::pair<std::string, AfterUpdateQuitStops> taken{"", {}};
    if (auto path = quitStopsPath()) {
      std::lock_guard guard(gQuitStopsLock);
      taken = readQuitStops(*path);
      ::unlink(path->c_str());
    }
    Reply reply;
    reply.set("consent", velto::Value(taken.first));
    reply.set("exitedOnTerm", velto::Value(taken.second.exitedOnTerm));
    reply.set("killed", velto::Value(taken.second.killed));
    done(reply);
  });
}

}  // namespace plugins::PluginProgramLinks
