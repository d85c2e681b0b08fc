/*
 * Locates the plug-in folders, meaning the user's plugins folder under the config directory and
 * the app data folder holding PluginData and OfficialPlugins, and maps a folder id to a folder:
 * "bundled" to a verified legacy copy, "official-<sha>" to a pinned or trusted downloaded copy,
 * and any other id to a user folder checked by its device:inode identity. approvedFolder reopens
 * that folder and checks that identity and the plugin.json approval hash still match the approval.
 * officialPin rereads the pin from the bundle, or a test file, on each call, and list merges user
 * folders, official rows and candidate-only rows.
 */
#include "plugins/store/plugin_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "base/json.h"
#include "platform/foundation/bundle.h"
#include "plugins/programs/link_checks.h"
#include "plugins/store/folder_safety.h"
#include "plugins/store/plugin_files.h"
#include "plugins/store/plugins_host.h"

namespace fs = std::filesystem;

namespace plugins {

namespace {

constexpr std::string_view kOfficialPrefix = "official-";

// realpath resolves links and ".." pieces; when it fails, as for a missing path, the path comes
// back unchanged.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer)) return buffer;
  return path;
}

// Needs "official-" followed by text OfficialPin::isSHA accepts; an id shorter than the prefix
// simply fails the compare.
bool isOfficialId(const std::string& folderId) {
  return folderId.compare(0, kOfficialPrefix.size(), kOfficialPrefix) == 0 &&
         OfficialPin::isSHA(std::string_view(folderId).substr(kOfficialPrefix.size()));
}

}  // namespace

// An empty HOME counts as unset; with no passwd entry either, "/" is used.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {

// Marks the folder closed so a second call does nothing.
void closeFolder(OpenedFolder& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

}  // namespace

// config and data are resolved through realpath, but the plugins path stays lexical as config +
// "/plugins"; without an app data folder there is nothing.
std::optional<PluginFolders> PluginFolders::current() {
  PluginsHost host = PluginsHost::current();
  auto data = host.appDataFolder();
  if (!data) return std::nullopt;
  std::string config = host.configDirectory();
  return PluginFolders{resolved(config), resolved(*data), config + "/plugins"};
}

// A folder that can't be opened reads as "missing" with no id; otherwise the status name comes
// from readManifest, with the folder's identity and, for status "ok", the text. The descriptor is
// closed before returning.
ManifestState PluginFolders::manifestText(const std::string& path) {
  auto folder = PluginFiles::openFolder(path);
  if (!folder) return {"missing", std::nullopt, std::nullopt};
  ManifestRead read = PluginFiles::readManifest(*folder);
  ManifestState state{std::string(manifestStatusName(read.status)), std::nullopt, folder->id};
  if (read.hasText()) state.text = std::move(read.text);
  closeFolder(*folder);
  return state;
}

// The second member is the identity to check: "bundled" or the official id itself, or nothing for
// a user folder, whose identity is its device:inode when opened. A name isPluginName refuses gets
// no user folder.
std::optional<std::pair<std::string, std::optional<std::string>>> PluginFolders::source(
    const std::string& name, const std::string& folderId) const {
  if (folderId == "bundled") {
    if (auto path = legacyFolder(name, officialPin())) return std::make_pair(*path, std::optional<std::string>("bundled"));
    return std::nullopt;
  }
  if (isOfficialId(folderId)) {
    if (auto copy = officialCopy(name, folderId, officialPin(), false))
      return std::make_pair(copy->path, std::optional<std::string>(folderId));
    return std::nullopt;
  }
  if (!isPluginName(name)) return std::nullopt;
  return std::make_pair(pluginsLexical + "/" + name, std::optional<std::string>());
}

std::variant<OpenedFolder, FolderRefusal> PluginFolders::approvedFolder(const std::string& name,
                                                                        const std::string& folderId,
                                                                        const std::string& approved) const {
  auto found = source(name, folderId);
  if (!found) return FolderRefusal{"it has no folder"};
  auto folder = PluginFiles::openFolder(found->first);
  if (!folder) return FolderRefusal{"its folder is missing"};
  // For a user folder the identity is the opened folder's "<device>:<inode>", so a folder swapped
  // in at the same path after approval fails the compare.
  std::string identity = found->second ? *found->second : folder->id;
  if (identity != folderId) {
    closeFolder(*folder);
    return FolderRefusal{"its folder was replaced since you approved it"};
  }
  ManifestRead read = PluginFiles::readManifest(*folder);
  // The hash covers manifest text and identity together, so an edited plugin.json or an approval
  // carried to another folder is refused.
  if (!read.hasText() || PluginFiles::approvalHash(read.text, identity) != approved) {
    closeFolder(*folder);
    return FolderRefusal{"its plugin.json changed since you approved it"};
  }
  // The open descriptor passes to the caller; every refusal above closes it first.
  folder->id = identity;
  return *folder;
}

// Builds appData/PluginData/<name>; a name isPluginName refuses gets nothing.
std::optional<OpenedFolder> PluginFolders::dataFolder(const std::string& name) const {
  if (!isPluginName(name)) return std::nullopt;
  std::string path = appData + "/PluginData/" + name;
  // Each missing folder on the way is made private.
  std::string partial;
  for (const std::string& piece : {appData, std::string("PluginData"), name}) {
    partial = partial.empty() ? piece : partial + "/" + piece;
    ::mkdir(partial.c_str(), 0700);
  }
  return PluginFiles::openDataFolder(path);
}

// A host with a data directory must name its bin folder through cliBinDir; the same shadowable
// list of system program folders goes with either answer.
std::variant<ProgramPlaces, FolderRefusal> PluginFolders::programPlaces() const {
  PluginsHost host = PluginsHost::current();
  std::vector<std::string> shadowable{"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/opt/homebrew/bin", "/usr/local/bin"};
  if (host.dataDirectory()) {
    auto bin = host.instance("cliBinDir");
    if (!bin) return FolderRefusal{"a test instance puts programs on PATH only with VELTO_INSTANCE cliBinDir set"};
    return ProgramPlaces{appData + "/Programs", *bin, shadowable};
  }
  // The XDG user bin folder, which login shells usually have on PATH already.
  return ProgramPlaces{appData + "/Programs", homeFolder() + "/.local/bin", shadowable};
}

// Returns nothing on success and a sentence for the user otherwise. An official plug-in's
// downloaded copy is removed through the store, whose root realFolder first creates and checks.
std::optional<std::string> PluginFolders::remove(const std::string& name, bool official,
                                                 const std::optional<std::string>& folderId) const {
  if (!isPluginName(name)) return "That isn't a plugin's name.";
  if (official) {
    const std::string sentence = "Its downloaded copy couldn't be removed.";
    OfficialStore s = store();
    if (!FolderSafety::realFolder(s.root, true)) return sentence;
    return s.remove(name) ? std::nullopt : std::optional<std::string>(sentence);
  }
  PluginsHost host = PluginsHost::current();
  std::string path = pluginsLexical + "/" + name;
  struct stat st {};
  // lstat counts a link at the name as present without following it.
  bool present = ::lstat(path.c_str(), &st) == 0;
  // When an identity is given, the folder at the path must still have it; openFolder follows
  // links, so a link to that same folder also matches.
  if (present && folderId) {
    auto folder = PluginFiles::openFolder(path);
    bool same = folder && folder->id == *folderId;
    if (folder) closeFolder(*folder);
    if (!same) return "Another folder took its place while it was being removed, so nothing was deleted. Try again.";
  }
  if (present) {
    // Hosts with a data directory delete the folder outright; others move it to the Trash.
    if (host.dataDirectory()) {
      std::error_code ec;
      fs::remove_all(path, ec);
      if (ec) return "Its folder couldn't be moved to the Trash (" + ec.message() + ").";
    } else if (!host.moveToTrash(path)) {
      return std::string("Its folder couldn't be moved to the Trash (the Trash didn't take it).");
    }
  }
  // The data folder goes even when the plug-in folder was already absent, so removing again
  // finishes a partial removal.
  std::string data = appData + "/PluginData/" + name;
  if (::lstat(data.c_str(), &st) == 0) {
    std::error_code ec;
    fs::remove_all(data, ec);
    if (ec)
      return "Its folder is gone, but its data couldn't be deleted (" + ec.message() +
             "); removing it again finishes that.";
  }
  return std::nullopt;
}

// Only a test instance may read the pin from the file its test value names, capped at 16 MiB and
// parsed as JSON; otherwise the pin comes from the bundle's VeltoOfficialPlugins key, and a
// missing key gives nothing.
std::optional<OfficialPin> PluginFolders::officialPin() {
  PluginsHost host = PluginsHost::current();
  if (host.testInstance()) {
    if (auto file = host.testValue("officialPin")) {
      std::error_code ec;
      auto size = fs::file_size(*file, ec);
      if (ec || size > 16 * 1048576) return std::nullopt;
      std::string text(size, '\0');
      FILE* f = std::fopen(file->c_str(), "rb");
      if (!f) return std::nullopt;
      size_t got = std::fread(text.data(), 1, size, f);
      std::fclose(f);
      // A short read, such as a file that shrank after file_size, fails the whole pin.
      if (got != size) return std::nullopt;
      auto parsed = velto::parseJSON(text);
      if (!parsed) return std::nullopt;
      return OfficialPin::parse(&*parsed);
    }
  }
  const velto::Value& value = foundation::Bundle::main().objectForInfoDictionaryKey("VeltoOfficialPlugins");
  if (value.isNull()) return std::nullopt;
  return OfficialPin::parse(&value);
}

OfficialStore PluginFolders::store() const { return OfficialStore{appData + "/OfficialPlugins"}; }

// The sha after "official-" must be the entry's sha256 or one of its trustedArtifacts; fresh is
// passed to OfficialStore::copy unchanged.
std::optional<OfficialCopy> PluginFolders::officialCopy(const std::string& name, const std::string& folderId,
                                                        const std::optional<OfficialPin>& pin, bool fresh) const {
  if (!isOfficialId(folderId) || !pin) return std::nullopt;
  auto entry = pin->entry(name);
  if (!entry) return std::nullopt;
  std::string sha = folderId.substr(kOfficialPrefix.size());
  if (sha != entry->sha256 && !entry->trustedArtifacts.count(sha)) return std::nullopt;
  return store().copy(name, sha, fresh);
}

// Gives the legacy program copy's path only when no trusted active official copy exists and the
// copy's digest is among the entry's bundledDigests; an entry with no bundledDigests never has
// one.
std::optional<std::string> PluginFolders::legacyFolder(const std::string& name,
                                                       const std::optional<OfficialPin>& pin) const {
  if (!pin) return std::nullopt;
  auto entry = pin->entry(name);
  if (!entry) return std::nullopt;
  // A trusted official copy replaces the legacy copy.
  OfficialStore s = store();
  if (auto active = s.active(name);
      active && (*active == entry->sha256 || entry->trustedArtifacts.count(*active)) && s.copy(name, *active, false))
    return std::nullopt;
  // A refusal from programPlaces, such as a test instance without cliBinDir, means no legacy
  // folder.
  auto places = programPlaces();
  auto* found = std::get_if<ProgramPlaces>(&places);
  if (!found) return std::nullopt;
  auto path = PluginPrograms::legacyCopy(name, *found);
  if (!path || entry->bundledDigests.empty()) return std::nullopt;
  auto digest = BundledCopyVerification::digest(*path);
  if (!digest || !entry->bundledDigests.count(*digest)) return std::nullopt;
  return path;
}

// The pin's registry is used only when the bundle's VeltoProgramRegistry matches it in claims and
// legacy installs, or when a test instance has no bundle registry; every other case returns a
// failClosed registry with the claims known.
ProgramRegistry PluginFolders::programRegistry(const std::optional<OfficialPin>& pin) const {
  PluginsHost host = PluginsHost::current();
  std::string home = homeFolder();
  std::optional<ProgramRegistry> fromPin;
  if (pin) {
    velto::Value doc = pin->registryDocument();
    fromPin = ProgramRegistry::parse(&doc, home);
  }
  std::optional<std::string> cliHome;
  if (host.dataDirectory()) cliHome = host.instance("cliHome");
  const velto::Value& bundleValue = foundation::Bundle::main().objectForInfoDictionaryKey("VeltoProgramRegistry");
  if (!bundleValue.isNull()) {
    auto fromBundle = ProgramRegistry::parse(&bundleValue, home);
    if (fromBundle && fromPin && fromBundle->claims == fromPin->claims &&
        fromBundle->legacyInstalls == fromPin->legacyInstalls) {
      // Hosts with a data directory move legacy install places under the instance's cliHome.
      if (host.dataDirectory())
        return ProgramRegistry{fromBundle->claims, ProgramRegistry::rerooted(fromBundle->legacyInstalls, cliHome), false};
      return *fromBundle;
    }
    // A bundle registry that fails to parse or differs from the pin's gives a fail-closed registry
    // holding both sets of claims.
    ProgramRegistry closed;
    closed.failClosed = true;
    if (fromBundle) closed.claims = fromBundle->claims;
    if (fromPin)
      for (const auto& claim : fromPin->claims) closed.claims.insert(claim);  // the bundle's owner wins
    return closed;
  }
  if (host.testInstance()) {
    // A test instance without a pin gets a default registry.
    if (!fromPin) return ProgramRegistry{};
    return ProgramRegistry{fromPin->claims, ProgramRegistry::rerooted(fromPin->legacyInstalls, cliHome), false};
  }
  // A normal run with no bundle registry fails closed, keeping only the pin's claims.
  ProgramRegistry closed;
  closed.failClosed = true;
  if (fromPin) closed.claims = fromPin->claims;
  return closed;
}

// legacyHash is the approval hash this text would have under the "bundled" identity, stored beside
// the candidate's own folder id.
velto::Value PluginFolders::candidate(const std::string& text, const std::string& folderId, const std::string& version) {
  velto::Value::Object c;
  c.set("folderId", velto::Value(folderId));
  c.set("text", velto::Value(text));
  c.set("legacyHash", velto::Value(PluginFiles::approvalHash(text, "bundled")));
  c.set("version", velto::Value(version));
  return velto::Value(std::move(c));
}

// Builds one listing row for a pinned entry: from the active copy when its sha is pinned or
// trusted, otherwise from a verified legacy folder whose plugin.json names this entry. When the
// row doesn't show the pinned sha, an existing pinned copy is attached as a candidate, making a
// candidateOnly row if there was none; with none of these, nothing is returned.
std::optional<velto::Value::Object> PluginFolders::officialEntry(const OfficialPinEntry& entry) const {
  OfficialStore s = store();
  // Listing never waits on another process's download or removal: a held lock skips the sweep.
  int held = s.lock(entry.name, false);
  if (held >= 0) {
    s.sweepLocked(entry.name, {entry.sha256});
    ::close(held);
  }
  std::optional<velto::Value::Object> row;
  bool showsPinned = false;
  auto active = s.active(entry.name);
  std::optional<OfficialCopy> activeCopy;
  if (active && (*active == entry.sha256 || entry.trustedArtifacts.count(*active))) activeCopy = s.copy(entry.name, *active, false);
  if (activeCopy) {
    ManifestState state = manifestText(activeCopy->path);
    velto::Value::Object r;
    r.set("name", velto::Value(entry.name));
    r.set("status", velto::Value(state.status));
    r.set("official", velto::Value(true));
    r.set("folderId", velto::Value(std::string(kOfficialPrefix) + activeCopy->sha));
    // A trusted but unpinned active sha marks the row legacy and gets no legacyHash.
    showsPinned = activeCopy->sha == entry.sha256;
    if (!showsPinned) r.set("legacy", velto::Value(true));
    if (state.text) {
      r.set("text", velto::Value(*state.text));
      if (showsPinned) r.set("legacyHash", velto::Value(PluginFiles::approvalHash(*state.text, "bundled")));
    }
    row = std::move(r);
  } else if (auto legacy = legacyFolder(entry.name, officialPin())) {
    ManifestState state = manifestText(*legacy);
    // The legacy copy's plugin.json must name this entry, or no row comes from it.
    if (state.text && OfficialPin::manifestName(*state.text) == entry.name) {
      velto::Value::Object r;
      r.set("name", velto::Value(entry.name));
      r.set("status", velto::Value(state.status));
      r.set("official", velto::Value(true));
      r.set("legacy", velto::Value(true));
      r.set("folderId", velto::Value("bundled"));
      r.set("text", velto::Value(*state.text));
      row = std::move(r);
    }
  }
  if (!showsPinned) {
    if (auto pinned = s.copy(entry.name, entry.sha256, false)) {
      ManifestState state = manifestText(pinned->path);
      if (state.text) {
        if (!row) {
          velto::Value::Object r;
          r.set("name", velto::Value(entry.name));
          r.set("status", velto::Value("missing"));
          r.set("official", velto::Value(true));
          r.set("candidateOnly", velto::Value(true));
          row = std::move(r);
        }
        row->set("candidate", candidate(*state.text, std::string(kOfficialPrefix) + pinned->sha, entry.version));
      }
    }
  }
  if (!row) return std::nullopt;
  // Rows are marked for automatic install only in a test instance.
  row->set("autoInstall", velto::Value(PluginsHost::current().testInstance()));
  return row;
}

// Rows come out in name order with user and official names merged, then candidate-only rows in pin
// order; an unreadable plugins folder just yields no user names.
std::vector<velto::Value> PluginFolders::list() const {
  std::set<std::string> userNames;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(pluginsLexical, ec)) {
    std::string n = e.path().filename().string();
    if (isPluginName(n)) userNames.insert(n);
  }
  std::map<std::string, velto::Value::Object> official;
  std::vector<velto::Value::Object> candidatesOnly;
  if (auto pin = officialPin()) {
    for (const auto& entry : pin->entries) {
      auto row = officialEntry(entry);
      if (!row) continue;
      const velto::Value* only = row->find("candidateOnly");
      if (only && only->isBool() && only->asBool()) candidatesOnly.push_back(std::move(*row));
      else official[entry.name] = std::move(*row);
    }
  }
  std::set<std::string> names = userNames;
  for (const auto& o : official) names.insert(o.first);
  std::vector<velto::Value> rows;
  for (const std::string& name : names) {
    auto o = official.find(name);
    if (o != official.end()) {
      velto::Value::Object row = o->second;
      // An official entry hides a user folder of the same name, and the row says so.
      if (userNames.count(name)) row.set("ignoresUserFolder", velto::Value(true));
      rows.emplace_back(std::move(row));
      continue;
    }
    // User folders get status, identity and text from manifestText; that identity is what
    // approvedFolder later compares.
    ManifestState state = manifestText(pluginsLexical + "/" + name);
    velto::Value::Object row;
    row.set("name", velto::Value(name));
    row.set("status", velto::Value(state.status));
    row.set("official", velto::Value(false));
    if (state.id) row.set("folderId", velto::Value(*state.id));
    if (state.text) row.set("text", velto::Value(*state.text));
    rows.emplace_back(std::move(row));
  }
  for (auto& c : candidatesOnly) rows.emplace_back(std::move(c));
  return rows;
}

}  // namespace plugins
