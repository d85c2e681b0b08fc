#include "plugins/runtime/plugin_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/strings.h"
#include "platform/sandbox/bwrap_launcher.h"

namespace plugins {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::string joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

size_t nonEmptyComponents(const std::string& path) {
  size_t n = 0;
  for (const std::string& part : velto::strings::split(path, "/"))
    if (!part.empty()) n++;
  return n;
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

const std::vector<std::string> kVolumeRoots = {"/home", "/media", "/mnt", "/run/media"};
const std::vector<std::string> kInstallRoots = {"/usr", "/usr/local", "/opt/homebrew"};
const std::vector<std::string> kTemporaryRoots = {"/tmp", "/var/tmp", "/var", "/dev/shm"};

[[noreturn]] void refuse(const char* sentence) { throw PluginSandbox::Refusal{sentence}; }

}  // namespace

const std::vector<std::string>& PluginSandbox::searchPath() {
  static const std::vector<std::string> path = {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/opt/homebrew/bin",
                                                "/usr/local/bin"};
  return path;
}

const std::vector<std::string>& PluginSandbox::toolFolders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> f = {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/libexec"};
    for (const char* root : {"/usr/local", "/opt/homebrew"})
      for (const char* sub : {"bin", "sbin", "lib", "libexec", "opt", "Cellar", "Frameworks", "share"})
        f.push_back(std::string(root) + "/" + sub);
    return f;
  }();
  return folders;
}

bool PluginSandbox::inside(std::string_view a, std::string_view b) {
  std::string prefix(b);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return a.size() > prefix.size() && a.substr(0, prefix.size()) == prefix;
}

bool PluginSandbox::related(std::string_view a, std::string_view b) { return a == b || inside(a, b) || inside(b, a); }

void PluginSandbox::checked() const {
  if (pluginFolder.empty() || pluginData.empty() || program.empty() || hasNul(pluginFolder) || hasNul(pluginData) ||
      hasNul(program))
    refuse("a path the sandbox can't name");
  for (const std::string* kept : {&home, &configFolder, &appData})
    if (pluginFolder == "/" || pluginFolder == *kept || inside(*kept, pluginFolder))
      refuse("its folder takes in Velto's data, its settings or your home folder");
  bool inConfig = pluginFolder == configFolder || inside(pluginFolder, configFolder);
  bool inData = pluginFolder == appData || inside(pluginFolder, appData);
  if (inConfig || inData) {
    bool inPlugins = inside(pluginFolder, joined(configFolder, "plugins"));
    bool official = false;
    std::string officialRoot = joined(appData, "OfficialPlugins");
    if (officialCopy && *officialCopy == pluginFolder && inside(pluginFolder, officialRoot)) {
      std::string rest = pluginFolder.substr(officialRoot.size() + (officialRoot.back() == '/' ? 0 : 1));
      official = velto::strings::split(rest, "/").size() == 2;
    }
    if (!inPlugins && !official) refuse("its folder is in Velto's data or config folder");
  }
  if (program != pluginFolder && !inside(program, pluginFolder) &&
      (program == appData || inside(program, appData) || program == configFolder || inside(program, configFolder)))
    refuse("its program is in Velto's data or config folder");
  if (!inside(pluginData, appData)) refuse("its data folder is in the wrong place");
}

std::string PluginSandbox::installFolder() const {
  if (kind == Kind::script) return program;
  std::string candidate = parentOf(program);
  if (candidate.size() > 4 && candidate.compare(candidate.size() - 4, 4, "/bin") == 0) candidate = parentOf(candidate);
  if (candidate == "/" || nonEmptyComponents(candidate) < 2) return program;
  for (const std::string* kept : {&home, &appData, &configFolder})
    if (related(candidate, *kept)) return program;
  bool inPlugin = candidate == pluginFolder || inside(candidate, pluginFolder);
  for (const std::string& root : kVolumeRoots)
    if (related(candidate, root) && !inPlugin) return program;
  for (const std::string& root : kTemporaryRoots)
    if (related(candidate, root) && !inPlugin) return program;
  for (const std::string& root : kInstallRoots)
    if (candidate == root || inside(root, candidate)) return program;
  return candidate;
}

std::optional<std::string> PluginSandbox::resolvedProgram(const std::string& name, const std::string& pluginFolder) {
  if (name.empty()) return std::nullopt;
  if (name[0] == '/') return realPath(name);
  if (name.find('/') != std::string::npos) {
    auto resolved = realPath(joined(pluginFolder, name));
    if (resolved && (*resolved == pluginFolder || inside(*resolved, pluginFolder))) return resolved;
    return std::nullopt;
  }
  for (const std::string& folder : searchPath()) {
    std::string path = joined(folder, name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return realPath(path);
  }
  return std::nullopt;
}

std::optional<std::string> PluginSandbox::developerFolder(const std::string& link) {
  auto path = realPath(link);
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  const std::string suffix = "/Contents/Developer";
  if (path->size() > suffix.size() && path->compare(path->size() - suffix.size(), suffix.size(), suffix) == 0)
    path->resize(path->size() - suffix.size());
  if (*path == "/" || nonEmptyComponents(*path) < 2) return std::nullopt;
  for (const std::string& root : kVolumeRoots)
    if (related(*path, root)) return std::nullopt;
  return path;
}

std::vector<std::string> PluginSandbox::ancestors(const std::string& path, const std::string& root) {
  std::vector<std::string> found;
  for (std::string folder = parentOf(path); !folder.empty() && inside(folder, root); folder = parentOf(folder))
    found.push_back(folder);
  return found;
}

std::vector<std::string> PluginSandbox::arguments(int seccompDescriptor) const {
  checked();
  sandbox::Confinement c = sandbox::systemConfinement(kind == Kind::program, network);
  // Networked programs trust the bundle they are pointed at; the system's own folder is read above.
  c.readOnly.push_back(pluginFolder);
  c.readOnly.push_back(program);
  std::string install = installFolder();
  if (install != program) c.readOnly.push_back(install);
  if (kind == Kind::program && developer && !hasNul(*developer)) c.readOnly.push_back(*developer);
  c.readWrite.push_back(pluginData);
  c.workingFolder = pluginFolder;
  return sandbox::arguments(c, seccompDescriptor);
}

sandbox::Confinement PluginSandbox::afterUpdate(const std::string& versionFolder, const std::vector<std::string>& homes,
                                               const std::string& temporary, const std::string& home,
                                               const std::string& appData, const std::string& configFolder) {
  sandbox::Confinement c = sandbox::systemConfinement(true, false);
  c.scratch.push_back("/tmp");
  if (!temporary.empty() && temporary[0] == '/' && temporary != "/" && temporary != "/tmp" && !hasNul(temporary))
    c.scratch.push_back(temporary);
  c.readOnly.push_back(versionFolder);
  std::vector<std::string> kept;
  for (const std::string* folder : {&home, &appData, &configFolder})
    if (!folder->empty()) kept.push_back(realPath(*folder).value_or(*folder));
  for (const std::string& path : homes) {
    if (path.empty() || path[0] != '/' || hasNul(path)) continue;
    auto real = realPath(path);
    struct stat st;
    if (!real || *real == "/" || ::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool takesIn = false;
    for (const std::string& k : kept) takesIn = takesIn || *real == k || inside(k, *real);
    if (!takesIn) c.readWrite.push_back(path);
  }
  c.workingFolder = temporary;
  return c;
}

std::string PluginSandbox::seccompProgram() const {
  sandbox::Confinement c;
  c.forks = kind == Kind::program;
  c.network = network;
  return sandbox::seccompProgram(c);
}

}  // namespace plugins
