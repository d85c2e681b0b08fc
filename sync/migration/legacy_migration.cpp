/*
 * Prepares and starts the move from the former name at launch, using Linux interfaces such as
 * /proc and renameat2. moveToNewName renames a bundle folder that still has the former name. It
 * then asks a caller-supplied query where the running executable now is, to confirm the program
 * moved with the folder, spawns the program again from the new folder and waits to pass on its
 * exit status. runAtLaunch builds a LegacyMigrator::Context and runs the migrator. The context
 * comes from installedContext (XDG folders, the login keychain and the signing team) or from
 * testInstanceContext (a scratch source that must lie apart from the real home). The remaining
 * helpers feed the context's callbacks: lock and singleton probes tell whether the former app
 * runs, and a mimeapps.list reader tells whether it was the default browser.
 */
#include "sync/migration/legacy_migration.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/desktop/desktop_integration.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/code_signing.h"
#include "sync/migration/paths.h"

// Handed to posix_spawn so the relaunched program gets this process's environment unchanged.
extern char** environ;

namespace LegacyMigration {
namespace {

using MigrationPaths::below;
using MigrationPaths::exists;
using MigrationPaths::resolved;

namespace fs = std::filesystem;
using velto::files::joinPath;

constexpr const char* kDefaultBundleId = "com.velto.browser";

// The program started again from the renamed bundle, for the signal forwarder.
volatile pid_t gRelaunched = 0;
// Compared after the found entry is lowercased, so this constant must be all lowercase to match
// anything.
constexpr const char* kFormerDesktopEntry = "com.quarrimel.browser.desktop";

std::string home() { return foundation::ProcessInfo::processInfo().homeDirectory(); }

// An XDG base folder: the variable when it is absolute, else the fallback below home.
std::string xdgFolder(const char* variable, const char* fallback) {
  auto value = foundation::ProcessInfo::processInfo().environmentValue(variable);
  // A relative or empty value is ignored, as the XDG base directory rules require; for example
  // XDG_DATA_HOME=data falls back to home plus ".local/share".
  if (value && !value->empty() && (*value)[0] == '/') return *value;
  return joinPath(home(), fallback);
}

void renamingLog(const std::string& bundle, const std::string& message) {
  velto::log::line("Velto: renaming ", bundle + ": " + message);
}

// Relative paths are joined to the current directory, and the result is normalized lexically:
// "/a/b/../c" becomes "/a/c" without following links. If getcwd fails, the path stays relative.
std::string absolute(const std::string& path) {
  std::string joined = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) joined = joinPath(cwd, path);
  }
  return fs::path(velto::files::expandTilde(joined, home())).lexically_normal().string();
}

}  // namespace

std::optional<std::string> launchedExecutable() {
  // The path as launched when it names this very program; a name found through PATH, or a link
  // elsewhere, gives the program's own path instead.
  auto running = runningExecutable();
  auto arguments = foundation::ProcessInfo::processInfo().arguments();
  if (!arguments.empty() && arguments[0].find('/') != std::string::npos) {
    std::string launched = absolute(arguments[0]);
    // The launched path is kept only when it resolves to the running executable. A launch through
    // a linked folder therefore keeps the linked form, while a bare name or a link to another
    // program falls back to the running path.
    if (running && resolved(launched) == running) return launched;
  }
  return running;
}

std::optional<std::string> runningExecutable() {
  char path[PATH_MAX];
  // /proc/self/exe follows the executable when its folder is renamed. One byte is held back and
  // readlink adds no terminator, so the length n bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  return std::string(path, static_cast<size_t>(n));
}

void moveToNewName(const std::optional<std::string>& launched,
                   const std::function<std::optional<std::string>()>& running) {
  if (!launched) return;
  fs::path executable(*launched);
  fs::path macos = executable.parent_path(), contents = macos.parent_path(), bundle = contents.parent_path();
  // Only an executable at <bundle>/Contents/MacOS/<name>, whose bundle folder is named exactly
  // LegacyName::appFileName, qualifies; a copy such as "X 2.app" is left alone.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.filename() != LegacyName::appFileName)
    return;
  std::string bundlePath = bundle.string();
  if (bundlePath.find("/AppTranslocation/") != std::string::npos) return;
  // The new folder name comes from the executable: an executable named N gives N.app. When that
  // already equals the bundle's name, there is nothing to rename.
  std::string newName = executable.filename().string() + ".app";
  if (newName == bundle.filename().string()) return;
  // The parent is resolved so the target and the prefixes compared with the running path use real
  // folders. Without this, a launch through a linked folder would never match /proc/self/exe.
  auto parent = resolved(bundle.parent_path().string());
  if (!parent) return;
  std::string target = joinPath(*parent, newName);

  bool attempted = false, renamed = false;
  struct stat status {};
  auto runningNow = running();
  // A rename is tried only when the bundle path is a real directory rather than a link (lstat does
  // not follow links) and the running executable lies inside <parent>/<former bundle>/, i.e. this
  // program is the one in that folder.
  if (::lstat(bundlePath.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && runningNow &&
      runningNow->rfind(*parent + "/" + LegacyName::appFileName + "/", 0) == 0) {
    attempted = true;
    // An existing bundle of the new name is never replaced.
    renamed = ::renameat2(AT_FDCWD, bundlePath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  }
  // errno is captured right after the rename, before running() can change it. It is reported only
  // when a rename was attempted and failed.
  std::string errorText = std::strerror(errno);
  runningNow = running();
  // The running executable is asked again, and only a program now inside <parent>/<newName>/
  // relaunches. That also covers a run where no rename was tried here but the executable already
  // sits under the new name. Otherwise this process runs on from where it is.
  if (!runningNow || runningNow->rfind(*parent + "/" + newName + "/", 0) != 0) {
    if (renamed) {
      renamingLog(bundlePath, "renamed it, but this app isn't in it (it was replaced a moment ago); runs as it is");
    } else if (attempted) {
      renamingLog(bundlePath, "stays: " + errorText);
    }
    return;
  }

  // Start again from the renamed bundle with the same arguments and environment; this process
  // only waits and hands on the new one's status.
  std::string path = joinPath(target, "Contents/MacOS/" + executable.filename().string());
  auto arguments = foundation::ProcessInfo::processInfo().arguments();
  std::vector<std::string> texts{path};
  // argv[0] becomes the new executable path; every other argument is passed on unchanged.
  for (size_t i = 1; i < arguments.size(); ++i) texts.push_back(arguments[i]);
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
  int spawned = ::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    renamingLog(bundlePath, "couldn't start from " + newName + ": " + std::strerror(spawned) + "; quitting");
    // A spawn failure ends the launch with status 1 instead of returning to run on.
    std::exit(1);
  }
  // Set before the handlers are installed, so every forwarded signal finds a pid above zero.
  gRelaunched = child;
  // What would have ended this process ends the one that took its place.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction forward {};
    forward.sa_handler = [](int received) {
      if (gRelaunched > 0) ::kill(gRelaunched, received);
    };
    ::sigaction(signal, &forward, nullptr);
  }
  int childStatus = 0;
  // waitpid is retried whenever a signal, including a forwarded one, interrupts it with EINTR.
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  // _Exit skips atexit handlers and stdio flushing and passes on the child's exit code. A child
  // killed by signal s gives 128 + s, e.g. SIGTERM (15) gives 143, as shells report it.
  if (WIFEXITED(childStatus)) std::_Exit(WEXITSTATUS(childStatus));
  std::_Exit(128 + (WIFSIGNALED(childStatus) ? WTERMSIG(childStatus) : 0));
}

// True without running anything when the build uses the former bundle id, when a scratch instance
// has no source, or when no context is built (finished journal, no team, refused scratch source).
// Otherwise true only when the migrator reports proceed.
bool runAtLaunch(const std::optional<ScratchInstance>& scratch, const std::optional<std::string>& bundleId) {
  std::string id = bundleId.value_or(kDefaultBundleId);
  if (id == LegacyName::bundleId) return true;
  std::optional<LegacyMigrator::Context> context;
  if (scratch) {
    if (!scratch->legacySource || scratch->legacySource->empty()) return true;
    context = testInstanceContext(scratch->dataDirectory, *scratch->legacySource, id, scratch->crashAfter);
  } else {
    context = installedContext(id);
  }
  if (!context) return true;
  return LegacyMigrator(std::move(*context)).run() == LegacyMigrator::Outcome::proceed;
}

std::optional<std::string> teamIdentifier() {
  std::string team = security::TeamIdentifier();
  if (team.empty()) return std::nullopt;
  return team;
}

bool singletonOwnerAlive(const std::string& lock, const std::optional<std::string>& executable) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(lock.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  // Splitting on '-' and dropping empty pieces takes the pid from the end:
  // "host-name-with-dashes--1234" gives 1234, while "---" leaves no pieces.
  auto pieces = velto::strings::split(std::string_view(target, static_cast<size_t>(n)), "-");
  std::erase(pieces, "");
  if (pieces.empty()) return false;
  const std::string& last = pieces.back();
  // At most 10 digits keeps stoll within range; "host-99999999999" (11 digits) and "host-12x" are
  // rejected here.
  if (last.empty() || last.size() > 10 || last.find_first_not_of("0123456789") != std::string::npos) return false;
  long long pid = std::stoll(last);
  // Zero, values above INT32_MAX and this process's own pid all count as no owner.
  if (pid <= 0 || pid > INT32_MAX || pid == ::getpid()) return false;
  // Signal 0 only probes. Success, or EPERM (the process exists but belongs to another user),
  // counts as alive; ESRCH does not.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  if (!executable) return true;
  char path[4096];
  // With a name given, the owner's /proc/<pid>/exe must end in /Contents/MacOS/<name>; an
  // unreadable link counts as not alive.
  ssize_t length = ::readlink(("/proc/" + last + "/exe").c_str(), path, sizeof path - 1);
  if (length <= 0) return false;
  return std::string(path, static_cast<size_t>(length)).ends_with("/Contents/MacOS/" + *executable);
}

bool instanceLockHeld(const std::string& dataFolder) {
  // A missing lock file, or a link in its place (O_NOFOLLOW), fails to open and counts as not
  // held.
  int fd = ::open(joinPath(dataFolder, "Instance/lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared non-blocking flock fails with EWOULDBLOCK only while another process holds the lock
  // exclusively. When it succeeds, closing the descriptor releases it, so the probe leaves no lock
  // behind.
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool mimeAppsNameFormerApp(const std::string& mimeAppsList) {
  auto file = velto::files::readBounded(mimeAppsList, 1 << 20);
  if (file.status != velto::files::ReadStatus::ok) return false;
  bool defaults = false;
  for (const auto& raw : velto::strings::split(file.contents, "\n")) {
    std::string line = velto::strings::trim(raw, " \t\r");
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Only keys under [Default Applications] count. Any other header, such as [Added
      // Associations], switches matching off until that header appears again.
      defaults = line == "[Default Applications]";
      continue;
    }
    if (!defaults) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = velto::strings::trim(line.substr(0, equals), " \t");
    // The key is trimmed, so "x-scheme-handler/https = ..." matches; other types such as text/html
    // are skipped.
    if (key != "x-scheme-handler/http" && key != "x-scheme-handler/https") continue;
    // The first entry of the list is the handler.
    auto entries = velto::strings::split(line.substr(equals + 1), ";");
    // The first entry is trimmed and lowercased, so a differently cased entry with spaces around
    // it matches. The former entry in second place does not.
    if (!entries.empty() && velto::strings::lowerASCII(velto::strings::trim(entries[0], " \t")) == kFormerDesktopEntry)
      return true;
  }
  return false;
}

std::optional<int> alert(const std::string& title, const std::string& message, const std::vector<std::string>&) {
  velto::log::line("Velto: ", title + ": " + message, velto::log::To::SystemLogAndStderr);
  return std::nullopt;
}

std::optional<LegacyMigrator::Context> installedContext(const std::string& bundleId) {
  return installedContext(bundleId, teamIdentifier());
}

std::optional<LegacyMigrator::Context> installedContext(const std::string& bundleId,
                                                        const std::optional<std::string>& team) {
  // The journal is checked before the team, so a finished migration yields no context even for a
  // signed build. Old and new data folders sit side by side under the XDG data home, named by
  // bundle id.
  std::string dataHome = xdgFolder("XDG_DATA_HOME", ".local/share");
  std::string newData = joinPath(dataHome, bundleId);
  if (auto journal = LegacyMigrator::readJournal(newData); journal && journal->finished()) return std::nullopt;
  if (!team) return std::nullopt;

  std::string oldData = joinPath(dataHome, LegacyName::bundleId);
  std::string config = xdgFolder("XDG_CONFIG_HOME", ".config");
  std::string cache = xdgFolder("XDG_CACHE_HOME", ".cache");
  LegacyMigrator::Context context;
  context.oldData = oldData;
  context.newData = newData;
  // The config folder moves as one pair, while the cache folder is listed so that each entry
  // becomes its own pair. A missing cache folder sets error and adds no pairs.
  context.extras.emplace_back(joinPath(config, LegacyName::bundleId), joinPath(config, bundleId));
  std::vector<std::string> cached;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(joinPath(cache, LegacyName::bundleId), error))
    cached.push_back(entry.path().filename().string());
  for (const auto& name : cached)
    context.extras.emplace_back(joinPath(joinPath(cache, LegacyName::bundleId), name),
                                joinPath(joinPath(cache, bundleId), name));
  context.oldDefaults = PreferencesDomain{LegacyName::bundleId};
  context.newDefaults = PreferencesDomain{bundleId};
  context.oldSecrets = std::make_shared<LoginKeychain>();
  context.newSecrets = std::make_shared<LoginKeychain>();
  // One access-group pair per suffix, each of the form <team>.<bundle id>.<suffix>, old id to new.
  for (const auto& suffix : KeychainAccessGroups::suffixes())
    context.accessGroups.emplace_back(*team + "." + LegacyName::bundleId + "." + suffix,
                                      *team + "." + bundleId + "." + suffix);
  // The Secret Service keeps no access groups: there is nothing to move them with.
  context.groupMover = nullptr;
  // oldData is captured by value because the lambda lives on in the returned context. The former
  // app counts as running if its instance lock is held, or if its singleton lock names a live
  // process whose executable is LegacyName::appName.
  context.oldAppRunning = [oldData] {
    return instanceLockHeld(oldData) ||
           singletonOwnerAlive(joinPath(oldData, "Chromium/SingletonLock"), std::string(LegacyName::appName));
  };
  // The desktop's reported default browser decides when there is one; mimeapps.list under the
  // config folder is read only without it.
  context.oldAppWasDefaultBrowser = [config] {
    if (auto entry = desktop::defaultWebBrowser()) return velto::strings::lowerASCII(*entry) == kFormerDesktopEntry;
    return mimeAppsNameFormerApp(joinPath(config, "mimeapps.list"));
  };
  context.ask = alert;
  return context;
}

std::optional<LegacyMigrator::Context> testInstanceContext(const std::string& dataDir, const std::string& legacyHome,
                                                           const std::string& bundleId,
                                                           const std::optional<std::string>& crashAfter) {
  // Both paths are made absolute and lose trailing slashes, keeping a lone "/", so equality and
  // below() compare like forms.
  std::string data = absolute(dataDir), legacy = absolute(legacyHome);
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  while (legacy.size() > 1 && legacy.back() == '/') legacy.pop_back();
  // Resolved forms are compared where they exist, so a link cannot make the source look apart from
  // home or the data folder; an unresolvable path is compared as given.
  std::string realHome = resolved(home()).value_or(home());
  std::string realLegacy = resolved(legacy).value_or(legacy);
  std::string realData = resolved(data).value_or(data);
  // The real installation's folders are never a scratch source.
  bool refused =
      realLegacy == realHome || realData == realLegacy || below(realData, realLegacy) || below(realLegacy, realData);
  for (const char* own : {".local", ".config"}) {
    std::string folder = joinPath(realHome, own);
    if (realLegacy == folder || below(realLegacy, folder)) refused = true;
  }
  if (refused) {
    velto::log::line("Velto: ",
                     "the legacy source must be a scratch folder apart from the data dir and your home; ignored");
    return std::nullopt;
  }
  std::string oldData = joinPath(legacy, std::string(".local/share/") + LegacyName::bundleId);
  std::string mimeApps = joinPath(legacy, ".config/mimeapps.list");
  for (const std::string& location :
       {joinPath(legacy, ".local/share"), oldData, joinPath(legacy, ".config/velto-defaults"), mimeApps,
        joinPath(legacy, "keychain.json")}) {
    // Each location the migrator reads must, when present, resolve inside the source. A single
    // file linked outside rejects the whole source.
    if (!exists(location)) continue;
    auto real = resolved(location);
    if (!real || !(*real == realLegacy || below(*real, realLegacy))) {
      velto::log::line("Velto: ", location + " leads out of the legacy source; ignored");
      return std::nullopt;
    }
  }

  LegacyMigrator::Context context;
  context.oldData = oldData;
  context.newData = data;
  context.oldDefaults =
      PreferencesDomain{joinPath(legacy, std::string(".config/velto-defaults/") + LegacyName::bundleId)};
  context.newDefaults = PreferencesDomain{joinPath(data, "Preferences/" + bundleId)};
  context.oldSecrets = std::make_shared<SecretFile>(joinPath(legacy, "keychain.json"));
  // Secrets are read from a JSON file in the source and written to stores kept under the data
  // folder, rather than to a LoginKeychain.
  context.newSecrets = std::make_shared<IsolatedSecretStores>(data);
  context.oldAppRunning = [oldData] {
    // No executable name is given, so any live owner of the singleton lock counts.
    return instanceLockHeld(oldData) || singletonOwnerAlive(joinPath(oldData, "Chromium/SingletonLock"), std::nullopt);
  };
  context.oldAppWasDefaultBrowser = [mimeApps] { return mimeAppsNameFormerApp(mimeApps); };
  // No answer is ever given, so every question the migrator asks ends the run with quit.
  context.ask = [](const std::string&, const std::string&, const std::vector<std::string>&) -> std::optional<int> {
    return std::nullopt;
  };
  context.crashAfter = crashAfter;
  return context;
}

}  // namespace LegacyMigration
