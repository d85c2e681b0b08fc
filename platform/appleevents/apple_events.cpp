/*
 * Applications installed by tests are kept in one registry keyed by bundle identifier and guarded
 * by one mutex. Sending, the permission query and the running queries each find their application
 * there under the lock. Sending and hidden launching copy the application's callback under the
 * lock and call it only after releasing it. Descriptors carry scalars as raw bytes in host byte
 * order, and their coercions read those bytes back by type code.
 */
#include "platform/appleevents/apple_events.h"

#include <cstring>
#include <map>
#include <mutex>

namespace appleevents {

namespace {

// Function-local statics are created on first use, so the registry works from any caller's first
// call.
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, testing::Application>& apps() {
  static std::map<std::string, testing::Application> a;
  return a;
}
// Callers must hold the lock. Entries are visited in bundle-identifier order and the first hit
// wins. A process id matches only a recorded app that has not terminated.
testing::Application* find(const Target& t) {
  for (auto& [id, app] : apps()) {
    if (t.bundleIdentifier && *t.bundleIdentifier == id) return &app;
    if (t.processIdentifier && app.runningNow && app.runningNow->processIdentifier == *t.processIdentifier &&
        !app.runningNow->terminated)
      return &app;
  }
  return nullptr;
}
// The bytes are copied in host order, so int32Value and typeCodeValue read back the same value
// only on a machine with the same byte order.
Descriptor scalar(FourCharCode type, const void* p, size_t n) {
  Descriptor d;
  d.type = type;
  d.data.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  return d;
}

}  // namespace

Descriptor Descriptor::typeCode(FourCharCode c) { return scalar(code("type"), &c, sizeof c); }
Descriptor Descriptor::enumerated(FourCharCode c) { return scalar(code("enum"), &c, sizeof c); }
Descriptor Descriptor::text(const std::string& s) { return scalar(code("utf8"), s.data(), s.size()); }
Descriptor Descriptor::integer(int32_t v) { return scalar(code("long"), &v, sizeof v); }
Descriptor Descriptor::boolean(bool v) {
  uint8_t b = v ? 1 : 0;
  return scalar(code("bool"), &b, 1);
}
Descriptor Descriptor::list(std::vector<Descriptor> items) {
  Descriptor d;
  d.type = code("list");
  d.items = std::move(items);
  return d;
}
Descriptor Descriptor::record(std::vector<std::pair<FourCharCode, Descriptor>> fields) {
  Descriptor d;
  d.type = code("reco");
  d.fields = std::move(fields);
  return d;
}

const Descriptor* Descriptor::field(FourCharCode keyword) const {
  for (const auto& [k, v] : fields) {
    if (k == keyword) return &v;
  }
  return nullptr;
}
// The first field with the keyword is replaced, and a new field is appended, so field order is
// kept.
void Descriptor::set(FourCharCode keyword, Descriptor value) {
  for (auto& [k, v] : fields) {
    if (k == keyword) {
      v = std::move(value);
      return;
    }
  }
  fields.emplace_back(keyword, std::move(value));
}
// Fields are kept, and only the type becomes "obj "; a value that is already an object specifier
// comes back unchanged.
std::optional<Descriptor> Descriptor::coercedToObjectSpecifier() const {
  if (type != code("reco") && type != code("obj ")) return std::nullopt;
  Descriptor d = *this;
  d.type = code("obj ");
  return d;
}
std::optional<std::string> Descriptor::stringValue() const {
  // The bytes are returned as they are, with no check of their encoding.
  if (type == code("utf8") || type == code("TEXT")) return std::string(data.begin(), data.end());
  return std::nullopt;
}
std::optional<int32_t> Descriptor::int32Value() const {
  if (type != code("long") || data.size() != 4) return std::nullopt;
  int32_t v;
  std::memcpy(&v, data.data(), 4);
  return v;
}
// Checked in this order: a one-byte "bool", the "true" and "fals" types, then a "long". For
// example, integer(2) answers true.
std::optional<bool> Descriptor::booleanValue() const {
  if (type == code("bool") && data.size() == 1) return data[0] != 0;
  if (type == code("true")) return true;
  if (type == code("fals")) return false;
  if (auto i = int32Value()) return *i != 0;
  return std::nullopt;
}
std::optional<FourCharCode> Descriptor::typeCodeValue() const {
  if ((type != code("type") && type != code("enum")) || data.size() != 4) return std::nullopt;
  FourCharCode c;
  std::memcpy(&c, data.data(), 4);
  return c;
}

// The answer is called outside the lock, so a scripted answer can call back into these functions,
// which take the same non-recursive mutex.
SendResult send(const AppleEvent& event, std::chrono::duration<double>) {
  std::function<SendResult(const AppleEvent&)> answer;
  {
    std::lock_guard guard(lock());
    testing::Application* app = find(event.target);
    if (!app || !app->runningNow || app->runningNow->terminated || !app->answer) return kProcessNotFound;
    answer = app->answer;
  }
  // A scripted application answers a time-out with kTimedOut itself, as the system would after
  // the wait.
  return answer(event);
}

// A found, live application answers its own permission value, so 0 grants.
int determinePermissionToAutomateTarget(const Target& target, FourCharCode, FourCharCode, bool) {
  std::lock_guard guard(lock());
  testing::Application* app = find(target);
  if (!app || !app->runningNow || app->runningNow->terminated) return kProcessNotFound;
  return app->permission;
}

bool isInstalled(const std::string& bundleIdentifier) {
  std::lock_guard guard(lock());
  return apps().count(bundleIdentifier) > 0;
}

// A copy is returned, so a later terminate does not change what the caller holds.
std::optional<RunningApplication> running(const std::string& bundleIdentifier) {
  std::lock_guard guard(lock());
  auto it = apps().find(bundleIdentifier);
  if (it == apps().end() || !it->second.runningNow || it->second.runningNow->terminated) return std::nullopt;
  return it->second.runningNow;
}

// Unlike running, this also answers a recorded app whose terminated flag is set.
std::optional<RunningApplication> runningProcess(long processIdentifier) {
  std::lock_guard guard(lock());
  for (auto& [id, app] : apps()) {
    if (app.runningNow && app.runningNow->processIdentifier == processIdentifier) return app.runningNow;
  }
  return std::nullopt;
}

// An app that is already running is answered as it is, without calling launch. An unknown bundle
// identifier, or one without launch, gives none.
void openHidden(const std::string& bundleIdentifier, std::function<void(std::optional<RunningApplication>)> completion) {
  std::function<std::optional<RunningApplication>()> launch;
  {
    std::lock_guard guard(lock());
    auto it = apps().find(bundleIdentifier);
    if (it != apps().end()) {
      if (it->second.runningNow && !it->second.runningNow->terminated) {
        auto already = it->second.runningNow;
        launch = [already] { return already; };
      } else {
        launch = it->second.launch;
      }
    }
  }
  // Launch runs outside the lock so it may call into the registry.
  std::optional<RunningApplication> started = launch ? launch() : std::nullopt;
  if (started) {
    std::lock_guard guard(lock());
    // The started app is recorded only when no app is recorded for that bundle identifier.
    if (auto it = apps().find(bundleIdentifier); it != apps().end() && !it->second.runningNow) it->second.runningNow = started;
  }
  completion(started);
}

// The record stays in place with terminated set, and the process id is appended for tests to read.
bool terminate(long processIdentifier) {
  std::lock_guard guard(lock());
  for (auto& [id, app] : apps()) {
    if (app.runningNow && app.runningNow->processIdentifier == processIdentifier && !app.runningNow->terminated) {
      app.runningNow->terminated = true;
      app.terminated.push_back(processIdentifier);
      return true;
    }
  }
  return false;
}

void testing::install(Application app) {
  std::lock_guard guard(lock());
  // The identifier is copied before the application is moved. Installing an existing identifier
  // replaces its entry.
  std::string id = app.bundleIdentifier;
  apps()[id] = std::move(app);
}
// The pointer stays valid until reset erases the entry, and reading through it is not guarded by
// the lock.
testing::Application* testing::installed(const std::string& bundleIdentifier) {
  std::lock_guard guard(lock());
  auto it = apps().find(bundleIdentifier);
  return it == apps().end() ? nullptr : &it->second;
}
void testing::reset() {
  std::lock_guard guard(lock());
  apps().clear();
}

}  // namespace appleevents
