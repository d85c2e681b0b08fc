/*
 * Builds the process's launch configuration from its environment variables and answers questions
 * about it. The constructor parses every VELTO_ variable once into fields: data and config
 * folders, instance values, switches, trace areas and test values, logging any unknown keys or
 * areas. The signature test and the switch cache file are read later, on first need, under the
 * object's mutex, and kept for its lifetime. Trace areas and test values are stored as given but
 * only reported while the instance is a test instance, meaning it has a data folder and its code
 * is not signed for distribution. engineSwitches and snapshot turn the parsed state back into
 * command-line flags and a value tree, and shared() hands out one process-wide instance that is
 * never freed.
 */
#include "host/launch_config.h"

#include <atomic>
#include <mutex>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "host/data_folders.h"
#include "platform/security/code_signing.h"
#include "platform/foundation/process_info.h"

namespace {

using Keys = std::vector<std::string_view>;

bool contains(const Keys& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Trimming here removes spaces and tabs only; line breaks stay.
using velto::strings::split;
using velto::strings::trim;

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  return velto::strings::join(pieces, separator);
}

// Every message gets the "[velto] " prefix that the tests match, and goes to both the system log
// and stderr.
void logMessage(const std::string& message) {
  velto::log::line("[velto] ", message, velto::log::To::SystemLogAndStderr);
}

// A missing variable and an empty one read alike here, so every setting below treats "set but
// empty" as unset.
std::string lookup(const VeltoLaunchConfig::Environment& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// A comma-separated list of key=value entries whose values may themselves hold commas for some
// keys: a piece that doesn't name a known key continues the previous entry of such a key.
std::map<std::string, std::string> keyedEntries(std::string_view text, const Keys& allowed,
                                                std::string_view variable) {
  std::map<std::string, std::string> values;
  if (text.empty()) return values;
  const Keys& commaKeys = VeltoLaunchConfig::commaValueKeys();
  std::vector<std::string> entries;
  std::optional<std::string> lastKey;
  // First pass: group the comma-split pieces into entries, gluing a piece back onto the previous
  // entry when that entry's key may hold commas and the piece names no allowed key.
  for (const std::string& piece : split(text, ",")) {
    std::string key = trim(std::string_view(piece).substr(0, piece.find('=')));
    // Example: "chromiumSwitches=--a,--b" gives the pieces "chromiumSwitches=--a" and "--b". The
    // key of "--b" is the whole piece, which is not allowed, and the last key takes commas, so
    // "--b" is appended, giving "--a,--b". After "allowAudio=a", the piece "b" begins its own
    // entry because allowAudio takes no commas.
    bool begins = contains(allowed, key) || !lastKey || !contains(commaKeys, *lastKey);
    if (begins || entries.empty()) {
      entries.push_back(piece);
      lastKey = key;
    } else {
      entries.back() += ",";
      entries.back() += piece;
    }
  }
  // Second pass: split each entry at its first '=' only, so a value may itself hold '='. A later
  // duplicate key overwrites an earlier one, and an entry with an empty key is dropped without a
  // log line.
  for (const std::string& entry : entries) {
    size_t equals = entry.find('=');
    std::string key = trim(std::string_view(entry).substr(0, equals));
    if (key.empty()) continue;
    // A bare key means "1", so "allowAudio" gives "1", while "allowAudio=" keeps an empty value.
    std::string value = equals == std::string::npos ? "1" : trim(std::string_view(entry).substr(equals + 1));
    if (contains(allowed, key)) {
      values[key] = value;
    } else {
      logMessage(std::string(variable) + ": unknown key " + key + " ignored");
    }
  }
  return values;
}

// Removes "." components, resolves ".." lexically and drops repeated and trailing slashes.
std::string standardized(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  for (const std::string& part : split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the previous real component. Leading ".." components of a relative path are
      // kept, so "a/../.." gives "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // ".." at the root stays at the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  out += joined(parts, "/");
  // An absolute path that collapses to nothing yields "/"; a relative one yields ".".
  return out.empty() ? "." : out;
}

std::string currentFolder() {
  char buffer[PATH_MAX];
  // If the working folder can't be read, relative data folders are resolved against "/".
  if (getcwd(buffer, sizeof buffer)) return buffer;
  return "/";
}

// Reads an optional sign and then leading digits; any trailing text is ignored, so "9222abc" gives
// 9222. Only values from 1 to 65535 become a port.
std::optional<int> portFrom(const std::string& raw) {
  std::string text = trim(raw);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long number = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    number = number * 10 + (text[i] - '0');
    // Stopping early keeps the sum from overflowing on long inputs. For "99999999999999999999" the
    // loop stops at 9999999, which falls outside the range and gives no port.
    if (number > 1000000) break;  // far outside the port range already
  }
  if (negative) number = -number;
  if (number >= 1 && number <= 65535) return static_cast<int>(number);
  return std::nullopt;
}

// Turns camel case into the engine's flag spelling: "downloadsDir" becomes "downloads-dir".
std::string dashed(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The comparison is exact and case-sensitive, so "False" or "OFF" counts as on.
bool isOffWord(std::string_view value) { return contains(VeltoLaunchConfig::flagOffWords(), value); }

}  // namespace

// Each table is built once on first call and kept for the process; the tests pin both the contents
// and the order of every table.
const Keys& VeltoLaunchConfig::instanceKeys() {
  static const Keys keys = {"jsLocation",     "chromiumSwitches", "downloadsDir",  "updateFeed",
                            "allowAudio",     "allowOcclusion",   "releaseNotes",  "cliHome",
                            "cliBinDir",      "cliUrl",           "syncFolder",    "sharedFolders",
                            "importSourceDir", "importSafariHome", "officialPluginsFrom",
                            // The password of other browsers' basic secret store (a setting, not a
                            // literal in the import code).
                            "importBasicStorePassword"};
  return keys;
}

const Keys& VeltoLaunchConfig::engineInstanceKeys() {
  static const Keys keys = {"downloadsDir"};
  return keys;
}

const Keys& VeltoLaunchConfig::engineTestKeys() {
  static const Keys keys = {"keychain",         "keychainHiddenReads",
                            "keychainFail",     "safeStorageAnswer",
                            "reauth",           "bluetoothChooser",
                            "externalProtocolNoLaunch", "externalProtocolApp",
                            "mediaRouteProvider", "systemMediaPermission",
                            "applyProfileGate", "contextMenu",
                            "loginsDelay",      "loginsReleaseAfter",
                            "cdpTabsVisible",   "nativeDragRefused"};
  return keys;
}

const Keys& VeltoLaunchConfig::appTestKeys() {
  static const Keys keys = {"pipSelfTest",     "pipHover",          "fakeFullScreenMs",
                            "shadersKeyWindow", "peekStrict",        "peekMesh",
                            "peekReady",       "peekReduceMotion",  "peekSlow",
                            "importSecret",    "importDiaBundleId", "importDiaWindows",
                            "cliInstallScript", "legacySource",      "legacyCrashAfter",
                            "bangsUrl",        "onboarding",        "whatsNew",
                            "telemetry",       "liveMock",          "calendarFixture",
                            "appMenu",         "appDialog",         "loginsTimeout",
                            "screenRecording", "systemLocationPermission", "officialPin", "officialPluginsCA", "updateCA",
                            "applePasswordsPanel", "systemPanelRace", "controlDoorbell", "freezeWatchActive",
                            "pluginHost", "pluginFetchCA", "crashJournal", "reportUploadCA"};
  return keys;
}

// Used for both VELTO_INSTANCE and VELTO_TEST, so it lists keys from the instance table and the
// app test table.
const Keys& VeltoLaunchConfig::commaValueKeys() {
  static const Keys keys = {"chromiumSwitches", "downloadsDir",     "updateFeed",   "cliHome",
                            "cliBinDir",        "cliUrl",           "syncFolder",   "sharedFolders",
                            "importSourceDir",  "importSafariHome", "importSecret", "cliInstallScript",
                            "legacySource",     "bangsUrl",         "liveMock",     "officialPin",
                            "officialPluginsFrom", "importBasicStorePassword"};
  return keys;
}

const Keys& VeltoLaunchConfig::traceAreas() {
  static const Keys keys = {"visibility", "pip", "pipZoom", "trafficLights", "profileGate"};
  return keys;
}

const Keys& VeltoLaunchConfig::switchOnWords() {
  static const Keys keys = {"on", "1", "true"};
  return keys;
}

const Keys& VeltoLaunchConfig::switchOffWords() {
  static const Keys keys = {"off", "0", "false"};
  return keys;
}

const Keys& VeltoLaunchConfig::flagOffWords() {
  static const Keys keys = {"0", "off", "false"};
  return keys;
}

namespace {
// The process's arguments and home folder are passed but not read by the constructor. The
// signature test is stored and only called when testInstance() first needs it.
VeltoLaunchConfig* madeFromProcess() {
  auto& process = foundation::ProcessInfo::processInfo();
  return new VeltoLaunchConfig(process.environment(), process.arguments(), process.homeDirectory(),
                               security::SignedForDistribution);
}
// Made once and never destroyed: any thread may read it until the very end of the process (a
// test's reload leaves the earlier one in place for its readers).
std::atomic<VeltoLaunchConfig*> gShared{nullptr};
std::mutex gSharedLock;
}  // namespace

// The first load avoids the mutex once the pointer is set. The second check under the lock stops
// two racing first callers from each building a configuration.
VeltoLaunchConfig& VeltoLaunchConfig::shared() {
  if (VeltoLaunchConfig* config = gShared.load()) return *config;
  std::lock_guard<std::mutex> guard(gSharedLock);
  if (!gShared.load()) gShared.store(madeFromProcess());
  return *gShared.load();
}

namespace velto_host::testing {
// Replaces the shared pointer without deleting the earlier object, so references already handed
// out by shared() stay valid.
void reloadLaunchConfig() {
  std::lock_guard<std::mutex> guard(gSharedLock);
  gShared.store(madeFromProcess());
}
}  // namespace velto_host::testing

VeltoLaunchConfig::VeltoLaunchConfig(Environment environment, std::vector<std::string> /*arguments*/,
                                     std::string /*homeDirectory*/, SignatureTest signedForDistribution) {
  // The default config folder uses the home folder from the data-folder helper, not the
  // homeDirectory argument.
  const std::string home = velto_host::HomeDirectory();

  std::string data = lookup(environment, "VELTO_DATA_DIR");
  if (!data.empty()) {
    // A relative path is anchored at the working folder before normalizing. A path starting with
    // '~' is left for tilde expansion instead, so "~/velto" becomes the home folder plus "/velto".
    if (data[0] != '/' && data[0] != '~') data = velto::files::joinPath(currentFolder(), data);
    dataDirectory_ = standardized(velto_host::ExpandTilde(data));
  }

  // The config folder follows the data folder when one is given, e.g. "/tmp/snap" gives
  // "/tmp/snap/config".
  configDirectory_ = dataDirectory_ ? velto::files::joinPath(*dataDirectory_, "config")
                                    : velto::files::joinPath(home, ".config/velto");

  auto backgroundValue = environment.find("VELTO_BACKGROUND");
  // Only the exact text "0" turns background off; the value is not trimmed, so "00" and " " both
  // mean background.
  background_ = backgroundValue != environment.end() && !backgroundValue->second.empty() &&
                backgroundValue->second != "0";

  remoteDebuggingPort_ = portFrom(lookup(environment, "VELTO_REMOTE_DEBUGGING_PORT"));
  // Any non-empty value turns prewarm on, including "0".
  prewarm_ = !lookup(environment, "VELTO_PREWARM").empty();
  // The feedback URL is kept untrimmed.
  if (std::string feedback = lookup(environment, "VELTO_FEEDBACK_URL"); !feedback.empty())
    feedbackURL_ = feedback;

  instanceValues_ = keyedEntries(lookup(environment, "VELTO_INSTANCE"), instanceKeys(), "VELTO_INSTANCE");

  // Each piece must be exactly name=value, so "c" and "d=on=x" are skipped. A value outside the on
  // and off words, such as "OFF", leaves the switch unset, and a later piece for the same name
  // overrides an earlier one.
  for (const std::string& piece : split(lookup(environment, "VELTO_SWITCHES"), ",")) {
    std::vector<std::string> parts = split(piece, "=");
    if (parts.size() != 2) continue;
    std::string name = trim(parts[0]);
    std::string value = trim(parts[1]);
    if (name.empty()) continue;
    if (contains(switchOnWords(), value)) {
      switches_[name] = true;
    } else if (contains(switchOffWords(), value)) {
      switches_[name] = false;
    }
  }

  // Empty pieces from ",," or blanks are skipped without logging; only non-empty unknown areas are
  // reported.
  for (const std::string& raw : split(lookup(environment, "VELTO_TRACE"), ",")) {
    std::string piece = trim(raw);
    if (piece.empty()) continue;
    if (contains(traceAreas(), piece)) {
      requestedAreas_.insert(piece);
    } else {
      logMessage("VELTO_TRACE: unknown area " + piece + " ignored");
    }
  }

  // VELTO_TEST accepts both engine and app test keys; engineSwitches later forwards only the
  // engine ones.
  Keys testKeys = engineTestKeys();
  testKeys.insert(testKeys.end(), appTestKeys().begin(), appTestKeys().end());
  requestedTest_ = keyedEntries(lookup(environment, "VELTO_TEST"), testKeys, "VELTO_TEST");

  signedForDistribution_ = std::move(signedForDistribution);

  // Only names that start with "VELTO_" are dropped; "XVELTO_Y" passes through.
  for (const auto& [name, value] : environment)
    if (name.rfind("VELTO_", 0) != 0) childEnvironment_.emplace(name, value);

  // testInstance() runs the signature test here only when something was requested, so a launch
  // that asks for nothing logs nothing. With a data folder present, a non-test instance can only
  // be the signed case.
  if ((!requestedAreas_.empty() || !requestedTest_.empty()) && !testInstance()) {
    logMessage(std::string("VELTO_TEST and VELTO_TRACE ignored: not a test instance (") +
               (dataDirectory_ ? "signed for distribution" : "no scratch VELTO_DATA_DIR") + ")");
  }
}

// The answer is computed once under lock_ and cached, so the signature test runs at most once per
// object. An empty test counts as signed.
bool VeltoLaunchConfig::testInstance() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!testInstance_) {
    bool isSigned = signedForDistribution_ ? signedForDistribution_() : true;
    testInstance_ = isolated() && !isSigned;
  }
  return *testInstance_;
}

// An empty value reads as absent, so "allowAudio=" is neither a value nor an on flag.
std::optional<std::string> VeltoLaunchConfig::instance(std::string_view key) const {
  auto it = instanceValues_.find(std::string(key));
  if (it == instanceValues_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

bool VeltoLaunchConfig::instanceFlag(std::string_view key) const {
  auto value = instance(key);
  return value && !isOffWord(*value);
}

// Lookup order: VELTO_SWITCHES first, then the cached file, then on by default. For example,
// "sidebarSlideLean=off" overrides a cached true value.
bool VeltoLaunchConfig::switchOn(std::string_view name) const {
  std::string key(name);
  if (auto it = switches_.find(key); it != switches_.end()) return it->second;
  const auto& cached = cachedSwitches();
  if (auto it = cached.find(key); it != cached.end()) return it->second;
  return true;
}

// Unlike switchOn, this never consults the cache and defaults to off.
bool VeltoLaunchConfig::experimentOn(std::string_view name) const {
  auto it = switches_.find(std::string(name));
  return it != switches_.end() && it->second;
}

// The area is checked first, so the signature test runs only when that area was requested.
bool VeltoLaunchConfig::traced(std::string_view area) const {
  return requestedAreas_.count(std::string(area)) && testInstance();
}

// Unlike instance(), an empty value is returned as "", which testFlag treats as on.
std::optional<std::string> VeltoLaunchConfig::testValue(std::string_view key) const {
  auto it = requestedTest_.find(std::string(key));
  if (it == requestedTest_.end() || !testInstance()) return std::nullopt;
  return it->second;
}

bool VeltoLaunchConfig::testFlag(std::string_view key) const {
  auto value = testValue(key);
  return value && !isOffWord(*value);
}

std::map<std::string, std::string> VeltoLaunchConfig::honouredTest() const {
  return testInstance() ? requestedTest_ : std::map<std::string, std::string>{};
}

std::set<std::string> VeltoLaunchConfig::honouredAreas() const {
  return testInstance() ? requestedAreas_ : std::set<std::string>{};
}

// Without a data folder, the cache comes from the installed app's data folder.
std::string VeltoLaunchConfig::switchCacheFolder() const {
  return dataDirectory_ ? *dataDirectory_ : velto_host::InstalledAppDataDirectory();
}

// The file is read once under lock_. The returned reference stays valid because the cached map is
// never reset, and later changes to the file are not seen.
const std::map<std::string, bool>& VeltoLaunchConfig::cachedSwitches() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!cachedSwitches_) cachedSwitches_ = readCachedSwitches();
  return *cachedSwitches_;
}

// Every failure, whether a missing file, a file over 1 MiB, bad JSON, a non-object, or no
// "switches" object, yields an empty map without logging.
std::map<std::string, bool> VeltoLaunchConfig::readCachedSwitches() const {
  std::map<std::string, bool> cached;
  auto file = velto::files::readBounded(velto::files::joinPath(switchCacheFolder(), "switches-cache.json"),
                                        1 << 20);
  if (file.status != velto::files::ReadStatus::ok) return cached;
  auto parsed = velto::parseJSON(file.contents);
  if (!parsed.ok() || !parsed->isObject()) return cached;
  const velto::Value& switches = (*parsed)["switches"];
  if (!switches.isObject()) return cached;
  for (const auto& [name, value] : switches.asObject())
    if (value.isBool()) cached[name] = value.asBool();
  return cached;
}

// The flags are emitted in a fixed order: background, data folder, engine instance values, launch
// switches, test values, then trace areas. Cached switches are never forwarded.
std::vector<std::string> VeltoLaunchConfig::engineSwitches() const {
  std::vector<std::string> out;
  if (background_) out.push_back("--velto-background");
  if (dataDirectory_) out.push_back("--velto-data-dir=" + *dataDirectory_);
  // Goes through instance(), so an empty value is not forwarded.
  for (std::string_view key : engineInstanceKeys())
    if (auto value = instance(key)) out.push_back("--velto-" + dashed(key) + "=" + *value);
  if (!switches_.empty()) {
    std::vector<std::string> named;
    // switches_ is a sorted map, so "zeta=off,alpha=on" is emitted as "alpha=on,zeta=off".
    for (const auto& [name, on] : switches_) named.push_back(name + "=" + (on ? "on" : "off"));
    out.push_back("--velto-switches=" + joined(named, ","));
  }
  // Test values and trace areas are empty outside a test instance, so neither flag appears there.
  auto test = honouredTest();
  std::vector<std::string> tests;
  // Only engine test keys are forwarded, in table order: "keychain" comes before "loginsDelay=5",
  // and app keys such as pipSelfTest are dropped.
  for (std::string_view key : engineTestKeys()) {
    auto it = test.find(std::string(key));
    if (it == test.end()) continue;
    // A value of "1" is written as the bare key, which parses back to "1".
    tests.push_back(it->second == "1" ? it->first : it->first + "=" + it->second);
  }
  if (!tests.empty()) out.push_back("--velto-test=" + joined(tests, ","));
  auto areas = honouredAreas();
  if (!areas.empty()) out.push_back("--velto-trace=" + joined({areas.begin(), areas.end()}, ","));
  return out;
}

// Keys are set in a fixed order that the tests check. "instance" shows the raw parsed values,
// including empty ones, while "trace" and "test" only show what a test instance honours.
velto::Value VeltoLaunchConfig::snapshot() const {
  auto stringsObject = [](const std::map<std::string, std::string>& values) {
    velto::Value::Object object;
    for (const auto& [key, value] : values) object.set(key, value);
    return velto::Value(std::move(object));
  };
  velto::Value::Object switches;
  for (const auto& [name, on] : switches_) switches.set(name, on);
  velto::Value::Array trace;
  for (const std::string& area : honouredAreas()) trace.emplace_back(area);

  velto::Value::Object snapshot;
  // A missing data folder or feedback URL is shown as null rather than left out.
  snapshot.set("dataDirectory", dataDirectory_ ? velto::Value(*dataDirectory_) : velto::Value());
  snapshot.set("configDirectory", configDirectory_);
  snapshot.set("background", background_);
  snapshot.set("isolated", isolated());
  snapshot.set("testInstance", testInstance());
  snapshot.set("instance", stringsObject(instanceValues_));
  snapshot.set("switches", velto::Value(std::move(switches)));
  snapshot.set("trace", velto::Value(std::move(trace)));
  snapshot.set("test", stringsObject(honouredTest()));
  snapshot.set("feedbackURL", feedbackURL_ ? velto::Value(*feedbackURL_) : velto::Value());
  snapshot.set("webUIShell", webUIShell());
  snapshot.set("webUIRefusedDataDirectory", webUIRefusedDataDirectory());
  return velto::Value(std::move(snapshot));
}
