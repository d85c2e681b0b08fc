/*
 * Puts a plug-in's programs on the command path and takes them off, running every job on one
 * serial queue. Each entry point first numbers its request per plug-in name with request(). The
 * queued job then checks isCurrent, so only the latest request for a name does any work and
 * earlier ones answer stale. linkNow runs its checks in a fixed order before installing, or
 * keeping the legacy copy, through PluginPrograms, and may queue after-update steps on their own
 * queue. unlink, legacyInstalled, registry and sweep each answer through their callback from the
 * same serial queue.
 */
#include "plugins/programs/program_links.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "plugins/official/official_pin.h"
#include "plugins/programs/link_checks.h"
#include "plugins/programs/login_path.h"
#include "plugins/programs/program_install.h"
#include "plugins/programs/program_sweeps.h"
#include "plugins/store/plugin_folders.h"
#include "plugins/store/plugins_host.h"

namespace plugins::PluginProgramLinks {

namespace {

// Guards the generations map, which request() touches on the caller's thread and isCurrent()
// touches on the queue.
std::mutex gGenerationLock;
std::map<std::string, int64_t>& generations() {
  // Heap-allocated and never deleted, so the map is never destroyed at exit.
  static auto* map = new std::map<std::string, int64_t>;
  return *map;
}

// A folder id of this prefix followed by a value OfficialPin::isSHA accepts names a downloaded
// official copy.
constexpr std::string_view kOfficialPrefix = "official-";

// Every refusal has exactly the two keys "ok" and "reason"; the refusal-order test checks that
// size.
Reply refusal(std::string reason) {
  Reply r;
  r.set("ok", velto::Value(false));
  r.set("reason", velto::Value(std::move(reason)));
  return r;
}

// The answer for a job whose generation a later request for the same name has overtaken.
Reply stale() {
  Reply r;
  r.set("ok", velto::Value(false));
  r.set("stale", velto::Value(true));
  return r;
}

Reply okReply() {
  Reply r;
  r.set("ok", velto::Value(true));
  return r;
}

// Null when the key is missing or holds a non-string; the pointer points into the object and is
// valid only while the object lives.
const std::string* stringAt(const velto::Value::Object& o, std::string_view key) {
  const velto::Value* v = o.find(key);
  return v && v->isString() ? &v->asString() : nullptr;
}

velto::Value stringMap(const std::map<std::string, std::string>& map) {
  velto::Value::Object o;
  for (const auto& [k, v] : map) o.set(k, velto::Value(v));
  return velto::Value(std::move(o));
}

// Empty when there is no pin or the pin has no entry for the name, so no bundled digest is
// trusted.
std::set<std::string> bundledDigestsOf(const std::optional<OfficialPin>& pin, const std::string& name) {
  if (!pin) return {};
  auto entry = pin->entry(name);
  return entry ? entry->bundledDigests : std::set<std::string>{};
}

}  // namespace

// Serial, so the jobs below never overlap and run in the order they were queued.
const dispatch::Queue& queue() {
  static const dispatch::Queue* q = new dispatch::Queue(dispatch::Queue::serial("velto.plugin-programs"));
  return *q;
}

// A name's counter starts at 0, so its first request gets 1. It aborts rather than overflow.
int64_t request(const std::string& name) {
  std::lock_guard guard(gGenerationLock);
  int64_t& generation = generations()[name];
  if (generation == INT64_MAX) std::abort();
  return ++generation;
}

// A name never requested is never current, and any generation older than the last request() is
// stale.
bool isCurrent(const std::string& name, int64_t generation) {
  std::lock_guard guard(gGenerationLock);
  auto it = generations().find(name);
  return it != generations().end() && it->second == generation;
}

// The generation is taken before queueing. If two links for "hello" are made before either job
// starts, the first job finds the counter already moved on and answers stale. A missing name
// becomes the key "" here and is refused inside linkNow.
void link(velto::Value::Object request, std::function<void(Reply)> done) {
  const std::string* name = stringAt(request, "name");
  std::string key = name ? *name : "";
  int64_t generation = PluginProgramLinks::request(key);
  queue().async([request = std::move(request), key, generation, done = std::move(done)] {
    done(isCurrent(key, generation) ? linkNow(request, generation) : stale());
  });
}

// Callable directly with a generation, as the tests do. The checks run in order: field shapes,
// data folder, legacy or official copy, reserved names, program places, approval. Only then does
// anything install.
Reply linkNow(const velto::Value::Object& req, int64_t generation) {
  const std::string* name = stringAt(req, "name");
  const std::string* folderId = stringAt(req, "folderId");
  const std::string* approved = stringAt(req, "approved");
  const velto::Value* list = req.find("programs");
  // The name must also pass isPluginName; the test shows "Hello", "-x", 41 letters and a trailing
  // newline all refused here.
  if (!name || !isPluginName(*name) || !folderId || !approved || !list || !list->isArray())
    return refusal("linkPrograms needs name, folderId, approved and programs");
  // One non-object entry refuses the whole request, before any entry is read.
  for (const auto& entry : list->asArray())
    if (!entry.isObject()) return refusal("linkPrograms needs name, folderId, approved and programs");
  std::optional<std::string> version;
  if (const std::string* v = stringAt(req, "version")) version = *v;

  std::vector<PluginProgram> programs;
  for (const auto& entry : list->asArray()) {
    const std::string* n = stringAt(entry.asObject(), "name");
    const std::string* p = stringAt(entry.asObject(), "path");
    // Entries without both name and path are left out of the programs without refusing; an entry
    // that only carries after-update steps is one such case.
    if (n && p) programs.push_back({*n, *p});
  }
  auto folders = PluginFolders::current();
  if (!folders) return refusal("Velto has no data folder");
  auto pin = PluginFolders::officialPin();

  // "bundled" selects the app-provided earlier copy, which legacyFolder must still find (its
  // digest pinned) or the link is refused.
  bool appProvided = *folderId == "bundled";
  std::optional<OfficialCopy> official;
  if (appProvided) {
    if (!folders->legacyFolder(*name, pin)) return refusal("its earlier copy is gone");
  } else {
    official = folders->officialCopy(*name, *folderId, pin, true);
  }
  // These pinned digests are passed to every trust check below.
  std::set<std::string> bundled = bundledDigestsOf(pin, *name);
  // A refusal that first takes off the path what an untrusted current copy left there.
  auto refuseChecked = [&](std::string reason) {
    // If the program places can't be found, it refuses with the reason unchanged; it only appends
    // to the reason when withdrawing the untrusted programs failed.
    auto places = folders->programPlaces();
    auto* found = std::get_if<ProgramPlaces>(&places);
    if (!found) return refusal(reason);
    if (PluginPrograms::dropCurrentUnlessTrusted(*name, programs, *found, {}, bundled, std::nullopt) ==
        CurrentCheck::failed)
      reason += ", and the programs it left on PATH couldn't be taken off";
    return refusal(reason);
  };
  // In the test, 64 lowercase 'a' ends here as "its downloaded copy is gone", while 64 'A' does
  // not and is refused later at approval.
  bool digestId = folderId->compare(0, kOfficialPrefix.size(), kOfficialPrefix) == 0 &&
                  OfficialPin::isSHA(std::string_view(*folderId).substr(kOfficialPrefix.size()));
  if (digestId && !official) return refuseChecked("its downloaded copy is gone");
  bool isOfficial = appProvided || official.has_value();

  ProgramRegistry registry = folders->programRegistry(pin);
  for (size_t i = 0; i < programs.size(); i++) {
    // Checked inside the loop, so a damaged registry refuses only when at least one program is
    // asked for.
    if (i == 0 && registry.failClosed)
      return refusal(
          "Velto's list of program names kept for its official plugins is missing or damaged, so no program goes on "
          "PATH");
    auto claim = registry.claims.find(programs[i].name);
    // A claimed name passes only for an official request from the plug-in that owns the claim;
    // "tool" claimed by tool and asked for by hello is refused.
    if (claim != registry.claims.end() && (!isOfficial || claim->second != *name))
      return refusal(programs[i].name + " belongs to Velto's official " + claim->second + " plugin");
  }

  std::vector<AfterUpdateStep> steps;
  // Steps are gathered only for a downloaded official copy, never for a bundled or unofficial one.
  if (official) {
    for (const auto& entry : list->asArray()) {
      const std::string* path = stringAt(entry.asObject(), "path");
      const velto::Value* after = entry.asObject().find("afterUpdate");
      if (!path || !after || !after->isArray() || after->asArray().empty()) continue;
      // One non-array list or non-string argument drops every step of that entry, so no entry runs
      // partly.
      bool lists = true;
      for (const auto& args : after->asArray()) {
        lists = lists && args.isArray();
        if (lists)
          for (const auto& a : args.asArray()) lists = lists && a.isString();
      }
      if (!lists) continue;
      // Each argument list becomes one step on the entry's path, kept in the order given.
      for (const auto& args : after->asArray()) {
        AfterUpdateStep step{*path, {}};
        for (const auto& a : args.asArray()) step.arguments.push_back(a.asString());
        steps.push_back(std::move(step));
      }
    }
  }

  auto placesOr = folders->programPlaces();
  if (auto* refused = std::get_if<FolderRefusal>(&placesOr)) return refusal(refused->reason);
  const ProgramPlaces& places = std::get<ProgramPlaces>(placesOr);

  // The approval is checked against the opened folder. For an official copy, the refusal also
  // withdraws programs left by an untrusted current copy.
  auto opened = folders->approvedFolder(*name, *folderId, *approved);
  if (auto* refused = std::get_if<FolderRefusal>(&opened))
    return official ? refuseChecked(refused->reason) : refusal(refused->reason);
  OpenedFolder folder = std::get<OpenedFolder>(opened);

  // Starts as an empty refusal; both branches overwrite it.
  std::variant<ProgramsLinked, FolderRefusal> outcome = FolderRefusal{};
  if (appProvided) {
    outcome = PluginPrograms::keepLegacy(*name, programs, places);
  } else {
    std::vector<std::string> names;
    for (const auto& p : programs) names.push_back(p.name);
    auto adoption = registry.adoption(*name, names, isOfficial);
    std::optional<std::string> digest;
    if (official) digest = official->payloadDigest;
    outcome = PluginPrograms::install(*name, folder, *approved, version, programs, places, digest, adoption);
  }
  ::close(folder.fd);

  bool keep = true;
  auto* linked = std::get_if<ProgramsLinked>(&outcome);
  // On failure or partial refusal, an official link withdraws current programs that don't match
  // this verified copy. keep stays true only if nothing was touched, so "kept" isn't reported for
  // a withdrawn copy.
  if (!linked || !linked->refusals.empty()) {
    if (official) {
      CurrentCheck check = PluginPrograms::dropCurrentUnlessTrusted(
          *name, programs, places, {TrustedProgramCopy{version, *approved, official->payloadDigest}}, bundled,
          std::nullopt);
      if (check == CurrentCheck::failed)
        return refusal("its programs on PATH don't match the copy Velto checked, and couldn't be taken off PATH");
      keep = check == CurrentCheck::untouched;
    }
    if (!linked) return refusal(std::get<FolderRefusal>(outcome).reason);
  }
  // The login PATH line is only ensured once at least one program went on the path.
  if (!linked->linked.empty()) addToLoginPath(places);
  // Steps are only ever non-empty when official is set, so official-> below holds. watchQuit()
  // runs before the run is queued.
  if (!steps.empty() && linked->adoption != LegacyAdoption::busy &&
      PluginPrograms::needsAfterUpdate(*name, linked->version, places)) {
    watchQuit();
    // from 0 and succeeded true start the run at its first step.
    AfterUpdateRun run{*name, linked->version, steps, 0, true, programs, places.store, places.binDir,
                       places.shadowable, generation, official->payloadDigest};
    // The run is copied into the job, which runs on the after-update queue, not on this serial
    // one.
    afterUpdateQueue().async([run] { runAfterUpdateSteps(run); });
  }
  Reply reply = okReply();
  velto::Value::Array names;
  for (const auto& n : linked->linked) names.emplace_back(n);
  reply.set("linked", velto::Value(std::move(names)));
  reply.set("refused", stringMap(linked->refused()));
  reply.set("causes", stringMap(linked->causes()));
  reply.set("binDir", velto::Value(places.binDir));
  reply.set("adopted", velto::Value(linked->adoption == LegacyAdoption::adopted));
  reply.set("adoptBusy", velto::Value(linked->adoption == LegacyAdoption::busy));
  reply.set("adoption", velto::Value(adoptionName(linked->adoption)));
  // kept is reported only when keep survived the trust check above.
  if (linked->kept && keep) reply.set("kept", velto::Value(*linked->kept));
  return reply;
}

// With remove set, it reports PluginPrograms::remove's result. Otherwise it withdraws links and
// always answers ok, also when there is no data folder, no program places, or the lock can't be
// taken.
void unlink(const std::string& name, std::vector<std::string> programs, bool remove, std::function<void(Reply)> done) {
  int64_t generation = request(name);
  queue().async([name, programs = std::move(programs), remove, generation, done = std::move(done)] {
    if (!isCurrent(name, generation)) return done(stale());
    auto folders = PluginFolders::current();
    if (!folders) return done(okReply());
    auto placesOr = folders->programPlaces();
    auto* places = std::get_if<ProgramPlaces>(&placesOr);
    if (!places) return done(okReply());
    if (remove) {
      Reply r;
      r.set("ok", velto::Value(PluginPrograms::remove(name, programs, *places)));
      return done(r);
    }
    // A negative result means the lock wasn't taken, and nothing is withdrawn.
    int held = PluginPrograms::lock(name, *places);
    if (held >= 0) {
      auto pin = PluginFolders::officialPin();
      // A plug-in in the official pin is handled under the bin lock with an empty list given to
      // unlinkOthers, instead of the requested programs.
      if (!pin || !pin->entry(name)) {
        PluginPrograms::withdrawLocked(name, programs, *places);
      } else if (int bin = PluginPrograms::binLock(*places); bin >= 0) {
        auto opened = BinFolder::open(places->binDir, false);
        if (auto* open = std::get_if<std::unique_ptr<BinFolder>>(&opened))
          PluginPrograms::unlinkOthers(name, {}, *places, **open);
        ::close(bin);
      }
      ::close(held);
    }
    done(okReply());
  });
}

// Reports owners whose legacy installs are still present. It reports nothing when there is no data
// folder or the registry is fail-closed.
void legacyInstalled(std::function<void(std::vector<std::string>)> done) {
  queue().async([done = std::move(done)] {
    std::vector<std::string> owners;
    auto folders = PluginFolders::current();
    if (folders) {
      ProgramRegistry registry = folders->programRegistry(PluginFolders::officialPin());
      if (!registry.failClosed)
        for (const auto& install : registry.legacyInstalls)
          if (PluginPrograms::legacyPresent(install)) owners.push_back(install.owner);
    }
    done(owners);
  });
}

// Without a data folder it answers a default registry's JSON, which the test shows as no claims,
// not fail-closed and no legacy owners.
void registry(std::function<void(velto::Value)> done) {
  queue().async([done = std::move(done)] {
    auto folders = PluginFolders::current();
    done(folders ? folders->programRegistry(PluginFolders::officialPin()).jsonValue() : ProgramRegistry{}.jsonValue());
  });
}

// Every name in the official pin is passed along with the names kept. done is called even when
// there are no folders or places.
void sweep(std::vector<std::string> keeping, std::function<void()> done) {
  queue().async([keeping = std::move(keeping), done = std::move(done)] {
    if (auto folders = PluginFolders::current()) {
      auto placesOr = folders->programPlaces();
      if (auto* places = std::get_if<ProgramPlaces>(&placesOr)) {
        std::set<std::string> official;
        if (auto pin = PluginFolders::officialPin())
          for (const auto& entry : pin->entries) official.insert(entry.name);
        PluginPrograms::withdrawAllBut({keeping.begin(), keeping.end()}, *places, official);
      }
    }
    done();
  });
}

// Does nothing when the host's dataDirectory callable is set and returns true, or when the bin
// folder isn't ~/.local/bin.
void addToLoginPath(const ProgramPlaces& places) {
  PluginsHost host = PluginsHost::current();
  if (host.dataDirectory && host.dataDirectory()) return;
  std::string home = homeFolder();
  if (places.binDir != home + "/.local/bin") return;
  auto config = foundation::ProcessInfo::processInfo().environmentValue("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME is used only when it is set, non-empty and absolute. A relative value such as
  // "cfg" falls back to home + "/.config".
  std::string configHome = config && !config->empty() && (*config)[0] == '/' ? *config : home + "/.config";
  std::string shell = "/bin/zsh";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell) {
    struct stat st {};
    // The login shell replaces /bin/zsh only if it is a regular file this process may execute.
    if (::stat(pw->pw_shell, &st) == 0 && S_ISREG(st.st_mode) && ::access(pw->pw_shell, X_OK) == 0) shell = pw->pw_shell;
  }
  PluginLoginPath::ensure(shell, home, configHome, places.store + "/.path-line");
}

}  // namespace plugins::PluginProgramLinks
