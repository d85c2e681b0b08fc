/*
 * Picks where a launch goes. A launch already handed back stays put. Otherwise the candidates are
 * tried in order: first the host app the request names (any identifier), then the dev host beside
 * the running bundle, which must carry the dev bundle identifier. Any candidate that resolves to
 * the running app itself is skipped. The first one that `hostExecutable` accepts gives a `HandOff`
 * to its executable; if none does, a `Stay` lists every path tried. `handOffArguments` adds the
 * shell flag once.
 */
#include "host/web_ui_shell_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/bundle.h"

namespace WebUIShellHost {

namespace {

// Resolves symlinks and relative parts; gives nullopt when the path does not exist or cannot be
// resolved.
std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Resolved paths are compared first. Then device and inode are compared, so a symlink to the app,
// or the app path with a trailing slash, also counts as the running app.
bool isRunningApp(const std::string& candidate, const std::string& running) {
  auto a = realPath(candidate), b = realPath(running);
  if (a && b && *a == *b) return true;
  return sameFile(candidate, running);
}

}  // namespace

// False whenever either path cannot be stat'ed.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> hostExecutable(const std::string& bundle, const std::optional<std::string>& requiredIdentifier) {
  auto root = realPath(bundle);
  // The check is on the resolved path, so a link named ".app" that points at something else is
  // refused.
  if (!root || !endsWith(*root, ".app")) return std::nullopt;
  foundation::Bundle host(*root);
  const velto::Value& info = host.infoDictionary();
  if (!info.isObject() || info.asObject().empty()) return std::nullopt;
  const velto::Value& name = info["CFBundleExecutable"];
  if (!name.isString()) return std::nullopt;
  const std::string& executable = name.asString();
  // A name with a slash, or "." or "..", could point outside Contents/MacOS, so it is refused
  // before any path is built.
  if (executable.empty() || executable.find('/') != std::string::npos || executable == "." || executable == "..")
    return std::nullopt;
  if (requiredIdentifier) {
    const velto::Value& identifier = info["CFBundleIdentifier"];
    if (!identifier.isString() || identifier.asString() != *requiredIdentifier) return std::nullopt;
  }
  auto path = realPath(*root + "/Contents/MacOS/" + executable);
  std::string inside = *root + "/Contents/MacOS/";
  // After resolving, the executable must still lie under this bundle's Contents/MacOS; a symlink
  // that leads elsewhere fails here.
  if (!path || path->compare(0, inside.size(), inside) != 0) return std::nullopt;
  struct stat st{};
  // The path is already resolved, so `lstat` sees the target itself, which must be a regular file
  // this process may execute.
  if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path->c_str(), X_OK) != 0)
    return std::nullopt;
  return path;
}

Route route(const Request& request, const std::string& runningBundle) {
  // Checked before any file access, so a launch the host handed back never hands off again.
  if (request.handedOff) return Stay{"the WebUI host handed back to this app; staying on the React Native shell"};
  std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
  // An empty named host is ignored rather than tried.
  if (request.hostApp && !request.hostApp->empty()) candidates.emplace_back(*request.hostApp, std::nullopt);
  std::filesystem::path running(runningBundle);
  // For "/r/X.app/" the filename is empty; stepping up once gives "/r/X.app", whose parent "/r" is
  // where the dev host is looked for.
  if (running.filename().empty()) running = running.parent_path();  // "X.app/"
  std::string parent = running.parent_path().string();
  candidates.emplace_back((std::filesystem::path(parent) / devHostAppName).string(), devHostBundleIdentifier);
  std::string tried;
  for (const auto& [path, identifier] : candidates) {
    tried += (tried.empty() ? "" : " or ") + path;
    // A candidate that is the running app is skipped, but it still appears in the list of paths
    // tried.
    if (isRunningApp(path, runningBundle)) continue;
    if (auto executable = hostExecutable(path, identifier)) return HandOff{*executable};
  }
  return Stay{"no usable WebUI host at " + tried +
              " (a host's executable must sit inside its own Contents/MacOS, and the one beside the app must be " +
              devHostBundleIdentifier + "); build one with scripts/mac/webui-engine and set " + hostAppVariable +
              ", or see scripts/mac/run-webui-dev.sh --help. Staying on the React Native shell"};
}

// The flag is matched without regard to case. "--VELTO-Shell=WebUI" counts as present, and the
// arguments come back unchanged.
std::vector<std::string> handOffArguments(std::vector<std::string> arguments) {
  for (const auto& a : arguments) {
    std::string lower = a;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == argument) return arguments;
  }
  arguments.push_back(argument);
  return arguments;
}

}  // namespace WebUIShellHost
