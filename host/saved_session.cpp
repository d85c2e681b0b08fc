/*
 * Reads documents the UI saved as JSON, refusing files over 64 MiB, bad JSON, non-objects and
 * versions outside the caller's range. For session.json, validSession then checks the type of each
 * known key: a missing key always passes, a null passes only for some keys, and any mismatch
 * refuses the whole document. The VeltoSavedSession constructor copies only values of the expected
 * type, dropping array elements that are not objects. Its accessors read pins and splits by the
 * file's version. atLaunch keeps the first read's result for the process under a mutex.
 */
#include "host/saved_session.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "base/files.h"
#include "base/json.h"

using velto::Value;

namespace {

// The UI's documents stay far below this; a bigger file is not one of them.
constexpr size_t kDocumentLimit = 64 * 1024 * 1024;

// Absent lets a key be missing but refuses null; AbsentOrNull lets both pass.
enum class Allow { Absent, AbsentOrNull };

// Absent passes; null passes only when allowed; otherwise the type test decides.
template <typename Test>
bool check(const Value::Object& object, const char* key, Allow allow, Test test) {
  // For example, {"profileId":null} checked with Allow::Absent is refused, while a missing
  // profileId passes.
  const Value* value = object.find(key);
  if (!value) return true;
  if (value->isNull()) return allow == Allow::AbsentOrNull;
  return test(*value);
}

bool isString(const Value& v) { return v.isString(); }
// Stored Booleans are numbers to the UI's documents (true/false of a flag).
bool isNumber(const Value& v) { return v.isNumber() || v.isBool(); }
bool isArray(const Value& v) { return v.isArray(); }
bool isObject(const Value& v) { return v.isObject(); }

// A window must be an object with a string id; every other key is optional. "activeTabIds":[] is
// refused because an array is not an object.
bool validWindow(const Value& element) {
  if (!element.isObject()) return false;
  const auto& w = element.asObject();
  const Value* id = w.find("id");
  if (!id || !id->isString()) return false;
  return check(w, "profileId", Allow::Absent, isString) && check(w, "incognito", Allow::Absent, isNumber) &&
         check(w, "kind", Allow::Absent, isString) && check(w, "frame", Allow::AbsentOrNull, isArray) &&
         check(w, "tabIds", Allow::Absent, isArray) && check(w, "display", Allow::AbsentOrNull, isString) &&
         check(w, "activeTabIds", Allow::Absent, isObject) &&
         check(w, "sidebarOpen", Allow::AbsentOrNull, isNumber) &&
         check(w, "autoHideTabs", Allow::AbsentOrNull, isNumber) &&
         check(w, "tabLayout", Allow::AbsentOrNull, isString);
}

// Only windows are checked element by element. For tabs, groups and splits only the array type is
// checked, and objectsOf later skips their non-object elements.
bool validSession(const Value::Object& d) {
  if (const Value* windows = d.find("windows")) {
    if (!windows->isArray()) return false;
    for (const auto& element : windows->asArray())
      if (!validWindow(element)) return false;
  }
  for (const char* key : {"settings", "launchBackdrop", "launchTab"})
    if (!check(d, key, Allow::AbsentOrNull, isObject)) return false;
  for (const char* key : {"focusedWindowId", "linkProfile"})
    if (!check(d, key, Allow::AbsentOrNull, isString)) return false;
  for (const char* key : {"tabs", "groups", "splits"})
    if (!check(d, key, Allow::Absent, isArray)) return false;
  return true;
}

std::optional<std::string> stringOf(const Value::Object& object, const char* key) {
  const Value* value = object.find(key);
  if (value && value->isString()) return value->asString();
  return std::nullopt;
}

// Non-object elements are skipped, and an absent or non-array value gives an empty list.
std::vector<Value::Object> objectsOf(const Value::Object& object, const char* key) {
  std::vector<Value::Object> out;
  const Value* value = object.find(key);
  if (!value || !value->isArray()) return out;
  for (const auto& element : value->asArray())
    if (element.isObject()) out.push_back(element.asObject());
  return out;
}

// A null pointer or a non-array adds nothing; non-string elements are skipped.
void appendStrings(const Value* list, std::vector<std::string>& out) {
  if (!list || !list->isArray()) return;
  for (const auto& element : list->asArray())
    if (element.isString()) out.push_back(element.asString());
}

}  // namespace

std::optional<Value::Object> VeltoSavedDocument::read(const std::string& name, const std::string& folder,
                                                      int64_t oldest, int64_t newest) {
  // Without this check, the path would become "/" + name at the file system root.
  if (folder.empty()) return std::nullopt;
  auto file = velto::files::readBounded(folder + "/" + name, kDocumentLimit);
  // Every failed read, including a file over the limit, reaches parse as none and so gives none.
  if (file.status != velto::files::ReadStatus::ok) return parse(std::nullopt, oldest, newest);
  return parse(file.contents, oldest, newest);
}

std::optional<Value::Object> VeltoSavedDocument::parse(const std::optional<std::string>& data, int64_t oldest,
                                                       int64_t newest) {
  if (!data) return std::nullopt;
  auto parsed = velto::parseJSON(*data);
  if (!parsed.ok() || !parsed->isObject()) return std::nullopt;
  const Value* version = parsed->asObject().find("version");
  if (!version) {
    // A document without "version" is taken only by a reader whose oldest is 0.
    if (oldest != 0) return std::nullopt;
    return parsed->asObject();
  }
  if (!version->isNumber()) return std::nullopt;
  double v = version->asDouble();
  // isfinite refuses infinity and NaN before the comparisons. With the range [0, 11], 12 and -1
  // are out, and 5.5 fails the floor test while 6.0 passes.
  if (!std::isfinite(v) || v > static_cast<double>(newest) || v < static_cast<double>(oldest) || v != std::floor(v))
    return std::nullopt;
  return parsed->asObject();
}

SavedSessionRef VeltoSavedSession::readFrom(const std::string& folder) {
  // version() is the newest accepted, so any integral version from 0 up to it, or none at all, can
  // pass.
  auto document = VeltoSavedDocument::read("session.json", folder, 0, version());
  if (!document || !validSession(*document)) return nullptr;
  return std::make_shared<const VeltoSavedSession>(*document);
}

SavedSessionRef VeltoSavedSession::parse(const std::optional<std::string>& data) {
  auto document = VeltoSavedDocument::parse(data, 0, version());
  if (!document || !validSession(*document)) return nullptr;
  return std::make_shared<const VeltoSavedSession>(*document);
}

namespace {
// read is kept apart from session so that a first read which found nothing is cached too and never
// retried.
struct AtLaunch {
  std::mutex lock;
  bool read = false;
  SavedSessionRef session;
};
AtLaunch& atLaunchState() {
  // Allocated once and never deleted, so no destructor runs for it at exit.
  static auto* state = new AtLaunch();
  return *state;
}
}  // namespace

SavedSessionRef VeltoSavedSession::atLaunch(const std::string& folder) {
  AtLaunch& state = atLaunchState();
  std::lock_guard<std::mutex> guard(state.lock);
  // exchange sets read and returns its old value, so only the first caller reads. The lock is held
  // during the read, so a concurrent caller waits and gets the same session.
  if (!std::exchange(state.read, true)) state.session = readFrom(folder);
  return state.session;
}

namespace velto_host::testing {
void forgetSessionAtLaunch() {
  AtLaunch& state = atLaunchState();
  std::lock_guard<std::mutex> guard(state.lock);
  // This runs under the same lock, so the next atLaunch reads afresh.
  state.read = false;
  state.session = nullptr;
}
}  // namespace velto_host::testing

VeltoSavedSession::VeltoSavedSession(const Value::Object& d) {
  // Truncates to an integer; documents from parse are integral already. A missing version leaves
  // 0, which selects the oldest formats.
  if (const Value* v = d.find("version"); v && v->isNumber()) fileVersion_ = static_cast<int64_t>(v->asDouble());
  focusedWindowId_ = stringOf(d, "focusedWindowId");
  linkProfile_ = stringOf(d, "linkProfile");
  if (const Value* tab = d.find("launchTab"); tab && tab->isObject()) {
    auto id = stringOf(tab->asObject(), "id");
    auto url = stringOf(tab->asObject(), "url");
    auto profile = stringOf(tab->asObject(), "profile");
    // All three must be strings, an empty one included; otherwise none of them is set.
    if (id && url && profile) launchTabId_ = id, launchTabURL_ = url, launchTabProfile_ = profile;
  }
  if (const Value* b = d.find("launchBackdrop"); b && b->isObject()) launchBackdrop_ = b->asObject();
  if (const Value* s = d.find("settings"); s && s->isObject()) settings_ = s->asObject();
  // Any type is kept here, a JSON null included, unlike settings and launchBackdrop, which must be
  // objects.
  if (const Value* p = d.find("profiles")) profiles_ = *p;
  windows_ = objectsOf(d, "windows");
  tabs_ = objectsOf(d, "tabs");
  groups_ = objectsOf(d, "groups");
  splits_ = objectsOf(d, "splits");
}

// A linear scan; the returned pointer refers into windows_ and lives as long as this session.
const Value::Object* VeltoSavedSession::windowWithId(const std::string& id) const {
  for (const auto& window : windows_) {
    const Value* wid = window.find("id");
    if (wid && wid->isString() && wid->asString() == id) return &window;
  }
  return nullptr;
}

Value VeltoSavedSession::pinOfTab(const Value::Object& tab) const {
  // Versions 0 to 5 read "pinned", 6 and up read "pin"; a missing key gives a null Value.
  const Value* pin = tab.find(fileVersion_ <= 5 ? "pinned" : "pin");
  return pin ? *pin : Value();
}

std::vector<std::string> VeltoSavedSession::tabIdsOfSplit(const Value::Object& split) const {
  std::vector<std::string> ids;
  if (fileVersion_ <= 6) {
    appendStrings(split.find("tabIds"), ids);
    return ids;
  }
  const Value* slots = split.find("slots");
  if (!slots || !slots->isArray()) return ids;
  // From version 7, each slot adds its tabId first, then its stack. For slots
  // [{"tabId":"a","stack":["b",1,"c"]},{"stack":["d"]},"junk"] the ids are a, b, c, d.
  for (const auto& slot : slots->asArray()) {
    if (!slot.isObject()) continue;
    if (const Value* id = slot.asObject().find("tabId"); id && id->isString()) ids.push_back(id->asString());
    appendStrings(slot.asObject().find("stack"), ids);
  }
  return ids;
}
