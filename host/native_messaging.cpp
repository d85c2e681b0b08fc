/*
 * Collects usable native-messaging host manifests and mirrors them into the engine's host folder.
 * A manifest comes either from an app's install in the browsers' system-wide folders or is built
 * here for a known app whose host program exists. InstalledHosts gathers them, SyncHosts writes,
 * keeps or deletes files guided by a marker of the hosts it wrote before, and ProbeHosts counts
 * that same state without changing it. IsUsable is the one test every manifest passes, and every
 * system path is prefixed by Root().
 */
#include "host/native_messaging.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "base/files.h"
#include "base/json.h"

namespace velto_native_messaging {

namespace {

using velto::Value;

constexpr const char* kMarker = ".velto-managed.json";
constexpr size_t kManifestLimit = 1024 * 1024;

// The system-wide host folders of the engine's browser family on Linux, read in this order.
const char* const kInstalledFolders[] = {"/etc/opt/chrome/native-messaging-hosts",
                                         "/etc/chromium/native-messaging-hosts"};

// A host this program can build a manifest for: path and app are absolute and get Root() prefixed,
// and each extension id becomes one allowed origin.
struct KnownHost {
  const char* name;
  const char* description;
  const char* path;     // the host program the app installs
  const char* app;      // where the app itself lives: installed when this exists
  std::vector<const char*> extensions;
};

const std::vector<KnownHost>& Known() {
  static const std::vector<KnownHost> hosts = {
      {"com.1password.1password", "1Password BrowserSupport", "/opt/1Password/1Password-BrowserSupport",
       "/opt/1Password",
       {"hjlinigoblmkhjejkmbegnoaljkphmgo", "gejiddohjgogedgjnonbofjigllpkmbf", "khgocmkkpikpnmmkgmdnfckapcdkgfaf",
        "aeblfdkhhhdcdjpifhhbdiojplfjncoa", "dppgmdbiimibapkepcbdbmkaabgiofem"}},
      {"com.8bit.bitwarden", "Bitwarden desktop <-> browser bridge", "/opt/Bitwarden/desktop_proxy", "/opt/Bitwarden",
       {"nngceckbapebfimnlniiiahkandclblb", "hccnnhgbibccigepcmlgppchkpfdophk", "jbkfoedolllekgbhcbcoahefnbanhhlh",
        "ccnckbpmaceehanjmeomladnmlffdjgn"}},
      {"org.keepassxc.keepassxc_browser", "KeePassXC integration with native messaging support",
       "/usr/bin/keepassxc-proxy", "/usr/bin/keepassxc",
       {"pdffhmdngciaglkoonimfcmckehcpafo", "oboonakemofpalcgghocfoadofidjkkk"}},
      {"me.proton.pass.nm", "Proton Pass host for native messaging with the desktop app",
       "/usr/lib/proton-pass/resources/assets/proton_pass_nm_host", "/usr/lib/proton-pass",
       {"ghmbeldphafepmbegfdlkpapadhbakde", "hlaiofkbmjenhgeinjlmkafaipackfjh", "gcllgfdnfnllodcaambdaknbipemelie"}},
  };
  return hosts;
}

const char* const kInstalledOnly[] = {"com.apple.passwordmanager"};

// Only an absolute value counts, and trailing slashes are dropped so Root() + "/etc/..." has no
// double slash: "/tmp/fx/" gives "/tmp/fx", while unset or "fx" gives "", leaving paths as
// written.
std::string Root() {
  const char* root = getenv("VELTO_NATIVE_MESSAGING_ROOT");
  std::string text = root && root[0] == '/' ? root : "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> Read(const std::string& path) {
  auto read = velto::files::readBounded(path, kManifestLimit);
  // Every status but ok, whatever the cause, reads as no file.
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  return read.contents;
}

// The first folder whose manifest reads, parses and passes IsUsable wins, and its exact bytes are
// returned rather than re-serialised, so the copy matches the original byte for byte.
std::optional<std::string> InstalledManifest(const std::string& host) {
  for (const char* folder : kInstalledFolders) {
    auto bytes = Read(ManifestPath(Root() + folder, host));
    if (!bytes) continue;
    auto parsed = velto::parseJSON(*bytes);
    if (parsed.ok() && IsUsable(*parsed, host)) return bytes;
  }
  return std::nullopt;
}

// A host name as the engine's family allows it: lower-case letters, digits, "_" and single dots
// between them. So a marker entry is always one file name in the folder, never a path.
bool IsHostName(const std::string& name) {
  // Because the last character is never a dot, name[i + 1] below is always in range whenever c is
  // a dot.
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!allowed || (c == '.' && name[i + 1] == '.')) return false;
  }
  return true;
}

// A missing, unreadable or non-array marker gives an empty set, so nothing counts as ours and
// nothing gets deleted.
std::set<std::string> ReadMarker(const std::string& folder) {
  std::set<std::string> owned;
  auto bytes = Read(velto::files::joinPath(folder, kMarker));
  if (!bytes) return owned;
  auto parsed = velto::parseJSON(*bytes);
  if (!parsed.ok() || !parsed->isArray()) return owned;
  for (const auto& name : parsed->asArray()) {
    // Entries that aren't host names ("../x", "a/b") were never written here: they are dropped.
    if (name.isString() && IsHostName(name.asString())) owned.insert(name.asString());
  }
  return owned;
}

std::string HostsFolder(const std::string& engineDataFolder) {
  return velto::files::joinPath(engineDataFolder, "NativeMessagingHosts");
}

}  // namespace

std::string ManifestPath(const std::string& folder, const std::string& host) {
  return velto::files::joinPath(folder, host + ".json");
}

// Needs a name equal to the host, type "stdio", an origins array (possibly empty) and an absolute
// path to an existing regular file this process may execute; a directory fails S_ISREG.
bool IsUsable(const Value& manifest, const std::string& host) {
  if (!manifest.isObject()) return false;
  const Value* name = manifest.find("name");
  const Value* type = manifest.find("type");
  const Value* origins = manifest.find("allowed_origins");
  const Value* path = manifest.find("path");
  if (!name || !name->isString() || name->asString() != host) return false;
  if (!type || !type->isString() || type->asString() != "stdio") return false;
  if (!origins || !origins->isArray()) return false;
  if (!path || !path->isString() || path->asString().empty() || path->asString()[0] != '/') return false;
  struct stat info;
  return stat(path->asString().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path->asString().c_str(), X_OK) == 0;
}

std::map<std::string, std::string> InstalledHosts(int& unusable) {
  unusable = 0;
  std::map<std::string, std::string> hosts;
  const std::string root = Root();
  for (const auto& known : Known()) {
    if (auto installed = InstalledManifest(known.name)) {
      hosts[known.name] = *installed;
      continue;
    }
    Value::Array origins;
    for (const char* id : known.extensions) origins.push_back(Value(std::string("chrome-extension://") + id + "/"));
    Value manifest = Value::object({{"name", known.name},
                                    {"description", known.description},
                                    {"path", root + known.path},
                                    {"type", "stdio"},
                                    {"allowed_origins", Value(std::move(origins))}});
    // The built manifest passes only when its program exists and is executable; failing that, an
    // app folder that exists counts as unusable, and an absent app counts nothing.
    if (IsUsable(manifest, known.name)) {
      // Sorted keys and pretty output keep the bytes the same from run to run, so SyncHosts' byte
      // comparison finds no change and skips rewriting.
      hosts[known.name] = velto::JSONText(manifest, {.sortedKeys = true, .pretty = true});
    } else if (velto::files::exists(root + known.app)) {
      unusable += 1;
    }
  }
  for (const char* host : kInstalledOnly) {
    if (auto installed = InstalledManifest(host)) hosts[host] = *installed;
  }
  return hosts;
}

void SyncHosts(const std::string& engineDataFolder) {
  const std::string folder = HostsFolder(engineDataFolder);
  velto::files::makeFolders(folder, 0755);
  // Read before any write: this earlier set alone decides which existing files may be overwritten
  // or deleted.
  const std::set<std::string> before = ReadMarker(folder);
  std::set<std::string> owned;
  int unusable = 0;
  for (const auto& [host, bytes] : InstalledHosts(unusable)) {
    std::string path = ManifestPath(folder, host);
    bool present = velto::files::exists(path);
    if (present && !before.count(host)) continue;  // someone else's file: left alone
    // Equal bytes leave the file untouched, keeping its write time. If atomicReplace fails, the
    // host stays out of owned, so a file we wrote earlier is removed below.
    if (present && Read(path) == bytes) {
      owned.insert(host);
    } else if (velto::files::atomicReplace(path, bytes, 0644).ok()) {
      owned.insert(host);
    }
  }
  // Marker entries are checked host names, so the unlink stays inside the folder; hosts no longer
  // usable, or whose write failed, lose their file.
  for (const auto& host : before) {
    if (!owned.count(host)) unlink(ManifestPath(folder, host).c_str());
  }
  // The marker is rewritten only when the set changed, as compact JSON such as ["a.b","c"].
  if (owned != before) {
    Value::Array names;
    for (const auto& host : owned) names.push_back(Value(host));  // a set is sorted already
    velto::files::atomicReplace(velto::files::joinPath(folder, kMarker), velto::JSONText(Value(std::move(names))), 0644);
  }
}

Value::Object ProbeHosts(const std::string& engineDataFolder) {
  const std::string folder = HostsFolder(engineDataFolder);
  const std::set<std::string> owned = ReadMarker(folder);
  int unusable = 0;
  auto hosts = InstalledHosts(unusable);
  int64_t registered = 0, keptTheirs = 0, missing = 0;
  // Each usable host lands in one bucket: missing with no file, registered when the marker lists
  // its file, keptTheirs otherwise; found is their sum.
  for (const auto& [host, bytes] : hosts) {
    if (!velto::files::exists(ManifestPath(folder, host))) {
      ++missing;
    } else if (owned.count(host)) {
      ++registered;
    } else {
      ++keptTheirs;
    }
  }
  return Value::Object{{"found", static_cast<int64_t>(hosts.size())},
                       {"registered", registered},
                       {"keptTheirs", keptTheirs},
                       {"missing", missing},
                       {"unusable", static_cast<int64_t>(unusable)}};
}

}  // namespace velto_native_messaging
