/*
 * Keeps settings for each JSON file in one shared Store per resolved path, held in a process-wide
 * registry. Reads load the file lazily. Each change updates memory at once, marks its key dirty
 * and queues one delayed write on the serial write queue. synchronizeLocked spots another
 * process's write by comparing stat stamps, then lays our dirty keys over the file's new contents
 * before writing. The registry lock is always released before a store's lock is taken, and change
 * notices are posted only after the store lock is released.
 */
#include "platform/foundation/user_defaults.h"

#include "platform/foundation/notification_center.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"

namespace foundation {
namespace {

// Passed to readBounded as the most bytes read from one suite file.
constexpr size_t kMaxFileBytes = 32 * 1024 * 1024;

// Identity and version of a file as stat reports it; any difference in device, inode, size or
// modification time counts as a change. Missing files all stamp alike, so two missing stamps
// compare equal.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNanos = 0;
  bool operator==(const FileStamp&) const = default;
};

// A failed stat, such as for a missing file, gives the default stamp with exists false.
FileStamp stampOf(const std::string& path) {
  FileStamp stamp;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  // Nanoseconds since the epoch, e.g. 3 s and 5 ns give 3000000005.
  stamp.modifiedNanos = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

// "a/b" becomes "a/b.json" and "a/b.json" stays as is. The match is case-sensitive, so "x.JSON"
// becomes "x.JSON.json".
std::string withExtension(std::string path) {
  constexpr std::string_view extension = ".json";
  if (path.size() < extension.size() || path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
    path += extension;
  }
  return path;
}

// "file" gives ".", "/file" gives "/", and "a/b/c" gives "a/b".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Folds case byte by byte with tolower. The unsigned char cast keeps bytes above 127 in tolower's
// valid range.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Booleans read as 1 or 0. A string counts only when strtod consumes all of it, so "12abc" gives
// none. strtod also accepts leading spaces and texts such as "nan", which is why integerForKey
// checks for NaN.
std::optional<double> numberIn(const velto::Value& value) {
  if (value.isNumber()) return value.asDouble();
  if (value.isBool()) return value.asBool() ? 1.0 : 0.0;
  if (value.isString() && !value.asString().empty()) {
    const std::string& text = value.asString();
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    if (end && *end == '\0') return parsed;
  }
  return std::nullopt;
}

}  // namespace

// All fields are guarded by mutex. values holds the file's contents plus this process's changes;
// registered is kept only in memory.
struct UserDefaults::Store {
  std::mutex mutex;
  std::string path;
  bool loaded = false;
  velto::Value::Object values;
  velto::Value::Object registered;
  std::set<std::string> dirty;  // keys set or removed since the last write
  // Set while a delayed write is queued, so later changes join it instead of queueing another.
  bool writeScheduled = false;
  // Stamp of the file at our last read or write.
  FileStamp stamp;

  // The stamp is taken even when reading or parsing fails, so an unreadable file is read again
  // only after it changes.
  velto::Value::Object readFile() {
    velto::files::ReadResult read = velto::files::readBounded(path, kMaxFileBytes);
    stamp = stampOf(path);
    if (read.status != velto::files::ReadStatus::ok) return {};
    auto parsed = velto::parseJSON(read.contents, velto::JSONTop::ObjectOrArray);
    // A top-level array parses, but it is ignored like broken text.
    if (!parsed.ok() || !parsed->isObject()) {
      velto::log::line("[velto] ", "user defaults: ignoring unreadable " + path);
      return {};
    }
    return parsed->asObject();
  }

  // Loads once. A missing or unreadable file leaves values empty with loaded set.
  void ensureLoaded() {  // mutex held
    if (loaded) return;
    values = readFile();
    loaded = true;
  }

  bool synchronizeLocked() {  // mutex held
    ensureLoaded();
    // Also true when the file appeared or vanished since our last read or write.
    if (!(stampOf(path) == stamp)) {
      // Another process wrote the file: take its values, with our unwritten changes on top.
      velto::Value::Object merged = readFile();
      // A dirty key still in values was set here and wins. One that is absent was removed here, so
      // it is erased from the file's copy too.
      for (const std::string& key : dirty) {
        if (const velto::Value* mine = values.find(key)) {
          merged.set(key, *mine);
        } else {
          merged.erase(key);
        }
      }
      values = std::move(merged);
    }
    // With nothing dirty, only the reread happens and nothing is written.
    if (dirty.empty()) return true;
    // Folder and file are created readable by their owner only.
    velto::files::makeFolders(parentOf(path), 0700);
    velto::JSONWriteOptions options;
    options.pretty = true;
    auto written = velto::files::atomicReplace(path, velto::JSONText(velto::Value(values), options), 0600);
    // dirty is kept, so the next synchronize or flushAll tries again.
    if (!written.ok()) {
      velto::log::line("[velto] ", "user defaults: can't write " + path + ": " + written.error());
      return false;
    }
    dirty.clear();
    // Restamped after our own write, so the next sync doesn't take it for another process's write.
    stamp = stampOf(path);
    return true;
  }
};

namespace {

// Keyed by the resolved file path, so suites named "x" and "x.json" share one Store.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<UserDefaults::Store>> stores;
  std::string standardPath;  // empty until pointed or first used
  bool exitHookInstalled = false;
};

Registry& registry() {
  // Never freed, so flushAll can still use it from the exit hook.
  static Registry* r = new Registry();
  return *r;
}

// Creates the Store on first request for a path. The first request also installs the exit hook,
// once per process.
std::shared_ptr<UserDefaults::Store> storeForPathLocked(Registry& r, const std::string& path) {
  auto& slot = r.stores[path];
  if (!slot) {
    slot = std::make_shared<UserDefaults::Store>();
    slot->path = path;
  }
  if (!r.exitHookInstalled) {
    r.exitHookInstalled = true;
    std::atexit([] { UserDefaults::flushAll(); });  // an ordinary exit loses nothing either
  }
  return slot;
}

// Tries the bundle identifier, then the process name, then "velto", as the file's base name.
std::string defaultStandardPath() {
  std::string name = Bundle::main().bundleIdentifier();
  if (name.empty()) name = ProcessInfo::processInfo().processName();
  if (name.empty()) name = "velto";
  return velto::files::joinPath(UserDefaults::defaultsFolder(), name + ".json");
}

std::string standardPathLocked(Registry& r) {
  if (r.standardPath.empty()) r.standardPath = defaultStandardPath();
  return r.standardPath;
}

// The write runs kWriteDelay after the first change of a burst. Later changes in that window ride
// along. The task holds only a weak pointer and does nothing if the Store is gone.
void scheduleWrite(const std::shared_ptr<UserDefaults::Store>& store) {  // store mutex held
  if (store->writeScheduled) return;
  store->writeScheduled = true;
  std::weak_ptr<UserDefaults::Store> weak = store;
  dispatch::Queue writer = UserDefaults::writeQueue();
  writer.after(UserDefaults::kWriteDelay, [weak] {
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mutex);
      // Cleared under the lock before writing, so a change made after this task releases the lock
      // schedules a fresh write.
      s->writeScheduled = false;
      s->synchronizeLocked();
    }
  });
}

}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
  // The standard object has no store_ of its own; store() resolves it on each call.
  static UserDefaults* standard = [] {
    auto* d = new UserDefaults();
    d->standard_ = true;
    return d;
  }();
  return *standard;
}

// Moves no values; later standard reads and writes go to the Store for the new path.
void UserDefaults::setStandardSuitePath(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.standardPath = withExtension(path);
}

std::string UserDefaults::defaultsFolder() {
  ProcessInfo& info = ProcessInfo::processInfo();
  std::optional<std::string> config = info.environmentValue("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  std::string base = config && !config->empty() && config->front() == '/'
                         ? *config
                         : velto::files::joinPath(info.homeDirectory(), ".config");
  return velto::files::joinPath(base, "velto-defaults");
}

// Copies the store list under the registry lock, then writes each dirty store under its own lock,
// so no write holds the registry lock.
void UserDefaults::flushAll() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [path, store] : r.stores) stores.push_back(store);
  }
  for (auto& store : stores) {
    std::lock_guard<std::mutex> lock(store->mutex);
    if (!store->dirty.empty()) store->synchronizeLocked();
  }
}

dispatch::Queue UserDefaults::writeQueue() {
  static dispatch::Queue* queue = new dispatch::Queue(dispatch::Queue::serial("velto.user-defaults"));
  return *queue;
}

// "" uses the standard path, "/x/y" becomes "/x/y.json", and "name" becomes "name.json" in
// defaultsFolder().
UserDefaults::UserDefaults(const std::string& suite) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::string path;
  if (suite.empty()) {
    path = standardPathLocked(r);
  } else if (suite.find('/') != std::string::npos) {
    path = withExtension(suite);
  } else {
    path = velto::files::joinPath(defaultsFolder(), suite + ".json");
  }
  store_ = storeForPathLocked(r, path);
}

std::shared_ptr<UserDefaults::Store> UserDefaults::store() const {
  if (!standard_) return store_;
  // The standard defaults follow setStandardSuitePath, even after a first use.
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return storeForPathLocked(r, standardPathLocked(r));
}

std::string UserDefaults::filePath() const { return store()->path; }

// The store's own value wins over a registered default.
velto::Value UserDefaults::objectForKey(std::string_view key) const {
  auto s = store();
  std::lock_guard<std::mutex> lock(s->mutex);
  s->ensureLoaded();
  if (const velto::Value* value = s->values.find(key)) return *value;
  if (const velto::Value* value = s->registered.find(key)) return *value;
  return velto::Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  velto::Value value = objectForKey(key);
  if (value.isString()) return value.asString();
  // Booleans give none. A double goes through JSONText, e.g. 1.25 gives "1.25".
  if (value.isInt()) return std::to_string(value.asInt());
  if (value.isDouble()) return velto::JSONText(value);
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  velto::Value value = objectForKey(key);
  if (value.isBool()) return value.asBool();
  if (value.isNumber()) return value.asDouble() != 0;
  if (value.isString()) {
    const std::string& text = value.asString();
    return equalsIgnoringCase(text, "yes") || equalsIgnoringCase(text, "true") || text == "1";
  }
  return false;
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
  velto::Value value = objectForKey(key);
  if (value.isInt()) return value.asInt();
  std::optional<double> number = numberIn(value);
  // NaN fails *number == *number. The ±9.2e18 bounds lie inside int64's range, so the cast can't
  // overflow. It truncates toward zero, e.g. 1.25 gives 1.
  if (!number || !(*number == *number) || *number >= 9.2e18 || *number <= -9.2e18) return 0;
  return static_cast<int64_t>(*number);
}

double UserDefaults::doubleForKey(std::string_view key) const { return numberIn(objectForKey(key)).value_or(0); }

std::optional<velto::Value::Object> UserDefaults::dictionaryForKey(std::string_view key) const {
  velto::Value value = objectForKey(key);
  if (!value.isObject()) return std::nullopt;
  return value.asObject();
}

std::optional<velto::Value::Array> UserDefaults::arrayForKey(std::string_view key) const {
  velto::Value value = objectForKey(key);
  if (!value.isArray()) return std::nullopt;
  return value.asArray();
}

void UserDefaults::setObject(velto::Value value, const std::string& key) {
  auto s = store();
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->ensureLoaded();
    // Removal always marks the key dirty, even if it isn't held in memory.
    if (value.isNull()) {
      s->values.erase(key);  // still a change: the file may hold the key from another process
    } else {
      // Setting an equal value returns here, with no write and no notification.
      if (const velto::Value* old = s->values.find(key); old && *old == value) return;
      s->values.set(key, std::move(value));
    }
    s->dirty.insert(key);
    scheduleWrite(s);
  }
  // Told outside the lock, so observers may read the defaults.
  velto::Value::Object info;
  info.set("key", key);
  // The object is the Store pointer, the same value notificationObject gives, so every object on
  // one file posts and matches alike.
  NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification, s.get(), velto::Value(std::move(info)));
}

const void* UserDefaults::notificationObject() const { return store().get(); }

void UserDefaults::setBool(bool value, const std::string& key) { setObject(velto::Value(value), key); }
void UserDefaults::setInteger(int64_t value, const std::string& key) {
  setObject(velto::Value(static_cast<long long>(value)), key);
}
void UserDefaults::setDouble(double value, const std::string& key) { setObject(velto::Value(value), key); }
void UserDefaults::removeObjectForKey(const std::string& key) { setObject(velto::Value(), key); }

// Later registrations replace earlier ones for the same key. Nothing is loaded, marked dirty or
// posted.
void UserDefaults::registerDefaults(const velto::Value::Object& defaults) {
  auto s = store();
  std::lock_guard<std::mutex> lock(s->mutex);
  for (const auto& [key, value] : defaults) s->registered.set(key, value);
}

// Starts from the registered defaults and overwrites them with the suite's own values.
velto::Value::Object UserDefaults::dictionaryRepresentation() const {
  auto s = store();
  std::lock_guard<std::mutex> lock(s->mutex);
  s->ensureLoaded();
  velto::Value::Object all = s->registered;
  for (const auto& [key, value] : s->values) all.set(key, value);
  return all;
}

bool UserDefaults::synchronize() {
  auto s = store();
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->synchronizeLocked();
}

}  // namespace foundation
