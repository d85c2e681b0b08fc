/*
 * Answers questions about the running process through one never-destroyed ProcessInfo. Environment
 * reads and writes, including the $HOME lookup in homeDirectory, share one lock. The argument list
 * is a copy that setArguments stores under its own lock, and it stays empty until then. Other
 * answers come straight from system calls and /proc, with fixed fallbacks when those fail, and the
 * low-power check reads one line from a file whose path tests may replace.
 */
#include "platform/foundation/process_info.h"

#include <fstream>
#include <mutex>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace foundation {
namespace {

// Allocated once and never deleted, so the lock stays usable from code that runs while static
// objects are destroyed.
std::mutex& environmentLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::mutex gArgumentsLock;
// Also never deleted, so the stored list stays valid while static objects are destroyed.
std::vector<std::string>* gArguments = new std::vector<std::string>();

}  // namespace

ProcessInfo& ProcessInfo::processInfo() {
  static ProcessInfo* info = new ProcessInfo();
  return *info;
}

std::map<std::string, std::string> ProcessInfo::environment() const {
  std::lock_guard<std::mutex> lock(environmentLock());
  std::map<std::string, std::string> result;
  // Walks the null-terminated environ array under the lock, so setEnvironmentValue and
  // unsetEnvironmentValue on other threads can't change it mid-walk. Each entry is split at its
  // first '=': "A=b=c" gives name "A" and value "b=c". Entries without '=' are skipped, and for a
  // repeated name emplace keeps the first.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return result;
}

std::optional<std::string> ProcessInfo::environmentValue(std::string_view name) const {
  std::lock_guard<std::mutex> lock(environmentLock());
  // getenv's pointer is copied into a std::string before the lock is released, since a later
  // setenv or unsetenv may invalidate it.
  const char* value = ::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void ProcessInfo::setEnvironmentValue(std::string_view name, std::string_view value) {
  std::lock_guard<std::mutex> lock(environmentLock());
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void ProcessInfo::unsetEnvironmentValue(std::string_view name) {
  std::lock_guard<std::mutex> lock(environmentLock());
  ::unsetenv(std::string(name).c_str());
}

std::vector<std::string> ProcessInfo::arguments() const {
  std::lock_guard<std::mutex> lock(gArgumentsLock);
  return *gArguments;
}

void ProcessInfo::setArguments(int argc, const char* const* argv) {
  std::vector<std::string> list;
  // Stops at argc, at a null argv or at the first null entry, whichever comes first; a null argv
  // gives an empty list.
  for (int i = 0; i < argc && argv && argv[i]; ++i) list.emplace_back(argv[i]);
  setArguments(std::move(list));
}

void ProcessInfo::setArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> lock(gArgumentsLock);
  *gArguments = std::move(arguments);
}

std::string ProcessInfo::homeDirectory() const {
  // An empty $HOME counts as unset. The password entry of the real user id is used next, and "/"
  // when that lookup fails or gives no folder.
  if (std::optional<std::string> home = environmentValue("HOME"); home && !home->empty()) return *home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

int ProcessInfo::processIdentifier() const { return static_cast<int>(::getpid()); }

std::string ProcessInfo::processName() const {
  char path[4096];
  // readlink adds no terminator, so its length n builds the string. On failure (n is -1) or an
  // empty result, the stored first argument is used instead.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  if (full.empty()) {
    std::vector<std::string> args = arguments();
    if (!args.empty()) full = args[0];
  }
  // Keeps what follows the last '/': "/usr/bin/velto" becomes "velto", and a name without '/'
  // comes back whole. The result is empty when neither source gave a name.
  size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string ProcessInfo::hostName() const {
  char name[256] = {};
  // Passing one byte less than the zeroed buffer keeps its last byte zero, so the name stays
  // terminated even when the system truncates it.
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace foundation

namespace foundation {
namespace {
std::mutex& profilePathLock() {
  static std::mutex lock;
  return lock;
}
std::string& profilePath() {
  static std::string path;
  return path;
}
}  // namespace

bool ProcessInfo::isLowPowerModeEnabled() const {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(profilePathLock());
    // The path is copied under the lock so the file is read without holding it; an empty override
    // means the system's profile file.
    path = profilePath().empty() ? std::string("/sys/firmware/acpi/platform_profile") : profilePath();
  }
  std::ifstream in(path);
  std::string line;
  // A missing or unreadable file leaves line empty, which answers false; only a first line of
  // exactly "low-power" answers true.
  std::getline(in, line);
  return line == "low-power";
}

void testing::setPlatformProfilePath(std::string path) {
  std::lock_guard<std::mutex> hold(profilePathLock());
  profilePath() = std::move(path);
}
}  // namespace foundation
