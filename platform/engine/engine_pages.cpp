// The engine's answers to the page engine modules' forwarded calls: browsing history, the
// bookmark tree and its HTML export, local storage per origin, registrable domains, the
// extension action watch and sync, the battery and memory savers and the automation channel. History, bookmarks and storage are kept per profile as JSON
// beside the profile's other state, so they survive a restart; a private session keeps them in
// memory only. Watches are per profile and process: a watched profile's changes are sent as
// "history.changed" and "bookmarks.changed". The savers' settings are kept per profile too; the
// automation channel lives for the process.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <map>
#include <cstring>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/engine/engine_functions.h"
#include "platform/engine/tab.h"

namespace engine {
namespace {

using velto::Value;

// Concern names for profileState. Each saved concern gets its own engine-<concern>.json in the
// profile folder, so history, bookmarks and storage load and save independently of one another.
constexpr const char* kHistory = "history";
constexpr const char* kBookmarks = "bookmarks";
constexpr const char* kStorage = "local_storage";
constexpr const char* kWatches = "watches";  // never saved: a watch lasts for the process

Value error(const std::string& message) { return Value::object({{"error", message}}); }
Value ok() { return Value::object({{"ok", true}}); }

// Points into args, so the pointer is valid only while args is alive and unchanged. Null means
// missing or not a string, which lets callers tell an absent key from an empty one.
const std::string* text(const Value& args, const char* key) {
  const Value* v = args.find(key);
  return v && v->isString() ? &v->asString() : nullptr;
}

// Wall-clock milliseconds since 1970, the same unit that visit times, "since" and clearPageHistory
// use.
double nowMs() {
  using namespace std::chrono;
  return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Replaces anything that isn't an array with an empty one, so callers can iterate and push without
// checking. Reads such as historyQuery therefore create an empty "visits" entry in memory on a
// fresh profile.
Value::Array& listIn(Value& state, const char* key) {
  Value& entries = state[key];
  if (!entries.isArray()) entries = Value::array();
  return entries.asArray();
}

// On only when the watches state holds boolean true for `what`; a missing or non-bool value counts
// as off.
bool watching(const FunctionCall& call, const char* what) {
  const Value* on = profileState(call, kWatches).find(what);
  return on && on->isBool() && on->asBool();
}

// data must be an object because the profile path is added to it. Profiles that aren't watching
// get no event at all.
void changed(const FunctionCall& call, const char* domain, Value data) {
  if (!watching(call, domain)) return;
  data.asObject().set("profile", call.profilePath);
  sendEvent(std::string(domain) + ".changed", data);
}

// The flag is set only when "on" is a bool. It is never written to disk, so a watch does not
// survive a restart.
Value watch(FunctionCall& call, const char* what) {
  const Value* on = call.args.find("on");
  if (!on || !on->isBool()) return error("bad arguments");
  profileState(call, kWatches).asObject().set(what, on->asBool());
  return ok();
}

// ---- History: visits newest last in the file, answered newest first

bool validVisit(const Value& visit) {
  const std::string* url = text(visit, "url");
  return url && !url->empty();
}

// Builds a visit with exactly url, title and time, so any other fields are dropped. A time that is
// missing, non-numeric or not above 0 takes fallbackTime; for example, {"url":"a","time":-5} gets
// now. The caller must have checked validVisit, because url is dereferenced.
Value visitOf(const Value& from, double fallbackTime) {
  const Value* time = from.find("time");
  double at = time && time->isNumber() && time->asDouble() > 0 ? time->asDouble() : fallbackTime;
  const std::string* title = text(from, "title");
  return Value::object({{"url", *text(from, "url")}, {"title", title ? *title : std::string()}, {"time", at}});
}

void insertVisit(Value::Array& visits, Value visit) {
  // Kept sorted by time so that imported visits of the past fall into place.
  double at = visit["time"].asDouble();
  // upper_bound puts the new visit after every visit with an equal time. For times [10,20,20,30],
  // a new 20 goes in at index 3, so visits with the same time keep the order they were added in.
  auto place = std::upper_bound(visits.begin(), visits.end(), at,
                                [](double t, const Value& v) { return t < v["time"].asDouble(); });
  visits.insert(place, std::move(visit));
}

// The call's args are the visit itself. Every add is saved right away and reported to watchers as
// one added visit.
Value historyAdd(FunctionCall& call) {
  if (!validVisit(call.args)) return error("bad arguments");
  Value& state = profileState(call, kHistory);
  insertVisit(listIn(state, "visits"), visitOf(call.args, nowMs()));
  saveProfileState(call, kHistory);
  changed(call, kHistory, Value::object({{"added", 1}}));
  return ok();
}

// Non-objects and entries without a url are skipped without any error. Entries without a time all
// share the single `now` taken before the loop. Nothing is saved or sent when none were kept.
Value historyImport(FunctionCall& call) {
  const Value* entries = call.args.find("entries");
  if (!entries || !entries->isArray()) return error("bad arguments");
  Value& state = profileState(call, kHistory);
  Value::Array& visits = listIn(state, "visits");
  int64_t imported = 0;
  double now = nowMs();
  for (const Value& entry : entries->asArray()) {
    if (!entry.isObject() || !validVisit(entry)) continue;
    insertVisit(visits, visitOf(entry, now));
    ++imported;
  }
  if (imported) {
    saveProfileState(call, kHistory);
    changed(call, kHistory, Value::object({{"added", imported}}));
  }
  return Value::object({{"imported", imported}});
}

Value historyQuery(FunctionCall& call) {
  const std::string* words = text(call.args, "text");
  std::string needle = words ? velto::strings::lowerASCII(*words) : std::string();
  const Value* limitValue = call.args.find("limit");
  // A limit that is missing, not a number or below 1 falls back to 100.
  int64_t limit = limitValue && limitValue->isNumber() && limitValue->asDouble() >= 1 ? limitValue->asInt() : 100;
  const Value* sinceValue = call.args.find("since");
  double since = sinceValue && sinceValue->isNumber() ? sinceValue->asDouble() : 0;
  Value::Array out;
  const Value::Array& visits = listIn(profileState(call, kHistory), "visits");
  // Walks from newest to oldest and stops once `limit` matches are collected.
  for (auto it = visits.rbegin(); it != visits.rend() && int64_t(out.size()) < limit; ++it) {
    // break rather than continue: visits are sorted by time, so once one is older than since,
    // every one after it is older too.
    if ((*it)["time"].asDouble() < since) break;
    // The text matches case-insensitively (ASCII only) as a substring of either the url or the
    // title; empty text matches every visit.
    if (!needle.empty() && velto::strings::lowerASCII((*it)["url"].asString()).find(needle) == std::string::npos &&
        velto::strings::lowerASCII((*it)["title"].asString()).find(needle) == std::string::npos)
      continue;
    out.push_back(*it);
  }
  return Value::object({{"entries", Value::array(std::move(out))}});
}

// Removes every visit whose url equals one of the given strings exactly, and skips entries that
// aren't strings. "deleted" counts visits, not urls: urls ["a"] with three visits to a gives 3.
Value historyDeleteUrls(FunctionCall& call) {
  const Value* urls = call.args.find("urls");
  if (!urls || !urls->isArray()) return error("bad arguments");
  std::set<std::string> gone;
  for (const Value& url : urls->asArray())
    if (url.isString()) gone.insert(url.asString());
  Value::Array& visits = listIn(profileState(call, kHistory), "visits");
  int64_t deleted = std::erase_if(visits, [&](const Value& v) { return gone.count(v["url"].asString()) != 0; });
  if (deleted) {
    saveProfileState(call, kHistory);
    changed(call, kHistory, Value::object({{"deleted", deleted}}));
  }
  return Value::object({{"deleted", deleted}});
}

// ---- Bookmarks: a tree of folders (with "children") and bookmarks (with "url")

Value& bookmarkRoot(FunctionCall& call) {
  // On first use this builds the default tree in memory: root "0" holding folders "1" and "2",
  // with nextId 3. It is written to disk only when a bookmarksApply succeeds.
  Value& state = profileState(call, kBookmarks);
  if (!state["root"].isObject()) {
    auto folder = [](const char* id, const char* title) {
      return Value::object({{"id", id}, {"title", title}, {"children", Value::array()}});
    };
    state.asObject().set("nextId", int64_t(3));
    state.asObject().set(
        "root", Value::object({{"id", "0"},
                               {"title", ""},
                               {"children", Value::array({folder("1", "Bookmarks bar"), folder("2", "Other bookmarks")})}}));
  }
  return state["root"];
}

// The node with that id and the folder that holds it (none for the root).
std::pair<Value*, Value*> findNode(Value& node, const std::string& id, Value* parent = nullptr) {
  if (node["id"].asString() == id) return {&node, parent};
  Value* children = node.isObject() ? node.asObject().find("children") : nullptr;
  if (!children || !children->isArray()) return {nullptr, nullptr};
  for (Value& child : children->asArray()) {
    auto found = findNode(child, id, &node);
    if (found.first) return found;
  }
  return {nullptr, nullptr};
}

// Compares addresses rather than contents, so this asks whether `inner` is the very same node
// inside node's subtree. That includes node itself.
bool contains(const Value& node, const Value& inner) {
  if (&node == &inner) return true;
  const Value* children = node.find("children");
  if (!children || !children->isArray()) return false;
  for (const Value& child : children->asArray())
    if (contains(child, inner)) return true;
  return false;
}

// A missing, non-numeric, negative or too-large index means append. With 3 children, index 5 gives
// 3 and index 1 gives 1; index 3 is allowed and also appends.
size_t indexIn(const Value& folder, const Value* index) {
  size_t count = folder["children"].asArray().size();
  if (!index || !index->isNumber() || index->asDouble() < 0 || index->asDouble() > double(count)) return count;
  return size_t(index->asInt());
}

// One change: {"op": "add"|"update"|"move"|"remove", ...}; the text of its failure, or none.
std::optional<std::string> applyOne(FunctionCall& call, Value& root, const Value& change, Value::Array& ids) {
  const std::string* op = text(change, "op");
  if (!op) return "a change without op";
  if (*op == "add") {
    const std::string* parentId = text(change, "parentId");
    // The parent defaults to "1". It must hold "children", so a bookmark can never take a child.
    auto [parent, unused] = findNode(root, parentId ? *parentId : "1");
    if (!parent || !parent->find("children")) return "no such folder";
    Value& state = profileState(call, kBookmarks);
    // Takes the id from the live nextId (3 when unset) and moves the counter on by one: nextId 7
    // gives id "7", then 8.
    std::string id = std::to_string(state["nextId"].isNumber() ? state["nextId"].asInt() : 3);
    state.asObject().set("nextId", int64_t(std::stoll(id) + 1));
    const std::string* title = text(change, "title");
    Value node = Value::object({{"id", id}, {"title", title ? *title : std::string()}});
    if (const std::string* url = text(change, "url")) node.asObject().set("url", *url);
    else node.asObject().set("children", Value::array());
    Value::Array& children = (*parent)["children"].asArray();
    children.insert(children.begin() + long(indexIn(*parent, change.find("index"))), std::move(node));
    ids.emplace_back(id);
    return std::nullopt;
  }
  const std::string* id = text(change, "id");
  if (!id) return "a change without id";
  auto [node, parent] = findNode(root, *id);
  // A missing parent means the id is the root's, and the root can't be updated, moved or removed.
  if (!node || !parent) return "no such bookmark";
  if (*op == "update") {
    if (const std::string* title = text(change, "title")) node->asObject().set("title", *title);
    // A new url applies only to nodes that already have one, so a folder ignores url.
    if (const std::string* url = text(change, "url"); url && node->find("url")) node->asObject().set("url", *url);
    return std::nullopt;
  }
  Value::Array& siblings = (*parent)["children"].asArray();
  // Locates the node's slot among its siblings by address, which erase and move need as an
  // iterator.
  auto at = std::find_if(siblings.begin(), siblings.end(), [wanted = node](const Value& v) { return &v == wanted; });
  if (*op == "remove") {
    // Erasing the slot drops the node together with its whole subtree.
    siblings.erase(at);
    return std::nullopt;
  }
  if (*op == "move") {
    const std::string* parentId = text(change, "parentId");
    // Without a parentId the node stays in its own folder, so the move only reorders it.
    auto [target, unused] = findNode(root, parentId ? *parentId : (*parent)["id"].asString());
    if (!target || !target->find("children")) return "no such folder";
    // Stops a folder from being moved into itself or into any folder beneath it, which would cut
    // the subtree off from the tree.
    if (contains(*node, *target)) return "a folder can't move into itself";
    std::string targetId = (*target)["id"].asString();
    Value moving = std::move(*at);
    siblings.erase(at);
    // The erase moved the siblings that followed: find the folder again.
    target = findNode(root, targetId).first;
    // The index counts the target's children after the removal: moving a to index 2 in [a,b,c]
    // leaves [b,c] and gives [b,c,a].
    size_t index = indexIn(*target, change.find("index"));
    Value::Array& into = (*target)["children"].asArray();
    into.insert(into.begin() + long(index), std::move(moving));
    return std::nullopt;
  }
  // The id lookup comes first, so an unknown op with a bad id reports "no such bookmark".
  return "unknown op " + *op;
}

Value bookmarksTree(FunctionCall& call) { return Value::object({{"root", bookmarkRoot(call)}}); }

Value bookmarksApply(FunctionCall& call) {
  const Value* changes = call.args.find("changes");
  if (!changes || !changes->isArray()) return error("bad arguments");
  // All or nothing: the changes run on a copy that replaces the tree only when every one held.
  Value root = bookmarkRoot(call);
  // applyOne advances the live nextId even though it works on the copy, so the counter is put back
  // if a change fails.
  Value nextId = profileState(call, kBookmarks)["nextId"];
  Value::Array ids;
  for (const Value& change : changes->asArray()) {
    // A change that isn't an object fails the whole batch like any other bad change.
    auto failed = change.isObject() ? applyOne(call, root, change, ids) : std::optional<std::string>("bad change");
    if (failed) {
      profileState(call, kBookmarks).asObject().set("nextId", nextId);
      return error(*failed);
    }
  }
  // Only a batch that fully succeeds is stored, saved and announced (with empty data). ids lists
  // the added nodes in the order the changes came; an empty batch still saves and announces.
  profileState(call, kBookmarks).asObject().set("root", std::move(root));
  saveProfileState(call, kBookmarks);
  changed(call, kBookmarks, Value::object());
  return Value::object({{"ok", true}, {"ids", Value::array(std::move(ids))}});
}

// Writes a Netscape bookmark file body, indented four spaces per level. A child with a url becomes
// a link; any other child becomes an H3 heading followed by a nested DL of its own children.
// Titles and urls are HTML-escaped.
void writeHtml(const Value& node, std::string& out, int depth) {
  std::string indent(size_t(depth) * 4, ' ');
  for (const Value& child : node["children"].asArray()) {
    if (const Value* url = child.find("url")) {
      out += indent + "<DT><A HREF=\"" + velto::strings::htmlEscaped(url->asString()) + "\">" + velto::strings::htmlEscaped(child["title"].asString()) +
             "</A>\n";
    } else {
      out += indent + "<DT><H3>" + velto::strings::htmlEscaped(child["title"].asString()) + "</H3>\n" + indent + "<DL><p>\n";
      writeHtml(child, out, depth + 1);
      out += indent + "</DL><p>\n";
    }
  }
}

Value bookmarksExportHtml(FunctionCall& call) {
  const std::string* path = text(call.args, "path");
  // Only an absolute path (one starting with "/") is accepted.
  if (!path || path->empty() || (*path)[0] != '/') return error("bad arguments");
  std::string html =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  // The root's own title isn't written; its two folders begin at depth 1 inside the outer DL.
  writeHtml(bookmarkRoot(call), html, 1);
  html += "</DL><p>\n";
  // Replaces the file as a whole, with mode 0644. A failure's text from the file layer is passed
  // back in the error.
  auto written = velto::files::atomicReplace(*path, html, 0644);
  if (!written.ok()) return error("can't write the file: " + written.error());
  return ok();
}

// ---- Local storage: origin -> {key: value}

Value storageRead(FunctionCall& call) {
  const std::string* origin = text(call.args, "origin");
  if (!origin || origin->empty()) return error("bad arguments");
  const Value* items = profileState(call, kStorage).find(*origin);
  Value all = items ? *items : Value::object();
  if (const std::string* key = text(call.args, "key")) {
    const Value* one = all.find(*key);
    return Value::object({{"value", one ? *one : Value()}});
  }
  return Value::object({{"items", all}});
}

Value storageWrite(FunctionCall& call) {
  const std::string* origin = text(call.args, "origin");
  const Value* items = call.args.find("items");
  if (!origin || origin->empty() || !items || !items->isObject()) return error("bad arguments");
  // Every value is checked before anything changes, so a single bad value leaves the storage
  // untouched.
  for (const auto& [key, value] : items->asObject())
    if (!value.isString() && !value.isNull()) return error("storage values are strings");
  Value& state = profileState(call, kStorage);
  Value& site = state[*origin];
  if (!site.isObject()) site = Value::object();
  for (const auto& [key, value] : items->asObject()) {
    // A null value deletes its key; any other value sets it.
    if (value.isNull()) site.asObject().erase(key);
    else site.asObject().set(key, value);
  }
  // An origin that ends up with no keys is removed entirely, and the state is saved even when
  // nothing changed.
  if (site.asObject().size() == 0) state.asObject().erase(*origin);
  saveProfileState(call, kStorage);
  return ok();
}

// ---- Registrable domains: the host's last two labels, three under the common two-part suffixes

bool isAddress(const std::string& host) {
  // Treats a host with a colon, or one made only of digits and dots, as an address, which
  // registrableDomain returns unchanged.
  return host.find(':') != std::string::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string registrableDomain(std::string host) {
  host = velto::strings::lowerASCII(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || isAddress(host)) return host;
  std::vector<std::string> labels;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A host of one or two labels is already its own registrable domain.
  if (labels.size() <= 2) return host;
  static const std::set<std::string> secondLevel = {"co", "com", "net", "org", "ac", "gov", "edu", "ne", "or"};
  size_t keep = labels[labels.size() - 1].size() == 2 && secondLevel.count(labels[labels.size() - 2]) ? 3 : 2;
  std::string out;
  for (size_t i = labels.size() - std::min(keep, labels.size()); i < labels.size(); ++i)
    out += (out.empty() ? "" : ".") + labels[i];
  return out;
}

Value registrableDomains(FunctionCall& call) {
  const Value* hosts = call.args.find("hosts");
  if (!hosts || !hosts->isArray()) return error("bad arguments");
  Value::Object domains;
  for (const Value& host : hosts->asArray())
    if (host.isString()) domains.set(host.asString(), registrableDomain(host.asString()));
  return Value::object({{"domains", Value::object(std::move(domains))}});
}

// ---- Extension actions and sync

Value extensionsSyncState(FunctionCall& call) {
  // Creates the empty list in memory when it is missing, but does not save it.
  Value& state = profileState(call, "extension_sync");
  Value& entries = state["entries"];
  if (!entries.isArray()) entries = Value::array();
  return Value::object({{"entries", entries}});
}

Value extensionsSyncApply(FunctionCall& call) {
  const Value* entries = call.args.find("entries");
  if (!entries || !entries->isArray()) return error("bad arguments");
  // Replaces the whole list with whatever array arrives; entries are not checked one by one.
  profileState(call, "extension_sync").asObject().set("entries", *entries);
  saveProfileState(call, "extension_sync");
  return ok();
}

Value extensionsLoadHealth(FunctionCall&) { return Value::object({{"failures", Value::array()}}); }


// ---- Savers: battery saver mode and memory saver with the sites it keeps active

Value batterySaver(FunctionCall& call) {
  Value& state = profileState(call, "battery_saver");
  if (const Value* mode = call.args.find("mode")) {
    if (!mode->isString() || (mode->asString() != "on" && mode->asString() != "off" && mode->asString() != "auto"))
      return error("bad arguments");
    state.asObject().set("mode", *mode);
    saveProfileState(call, "battery_saver");
  }
  const Value* mode = state.find("mode");
  return Value::object({{"mode", mode ? *mode : Value("auto")}});
}

// A site the memory saver can keep: a host name, optionally with a leading "*.", no scheme or path.
bool validKeepSite(const std::string& site) {
  std::string host = site.rfind("*.", 0) == 0 ? site.substr(2) : site;
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c >= 0x80;
  }) && host.find("..") == std::string::npos;
}

Value memorySaver(FunctionCall& call) {
  // A "validate" call only checks the one site; every other argument is ignored and nothing is
  // stored.
  if (const Value* validate = call.args.find("validate")) {
    return Value::object({{"valid", validate->isString() && validKeepSite(validate->asString())}});
  }
  Value& state = profileState(call, "memory_saver");
  bool changedState = false;
  if (const Value* on = call.args.find("on")) {
    if (!on->isBool()) return error("bad arguments");
    state.asObject().set("on", *on);
    changedState = true;
  }
  if (const Value* sites = call.args.find("keepActiveSites")) {
    if (!sites->isArray()) return error("bad arguments");
    for (const Value& site : sites->asArray())
      if (!site.isString() || !validKeepSite(site.asString())) return error("not a site: " + velto::JSONText(site));
    state.asObject().set("keepActiveSites", *sites);
    changedState = true;
  }
  // A single save covers both changes. Values that were never set answer as off and an empty list.
  if (changedState) saveProfileState(call, "memory_saver");
  const Value* on = state.find("on");
  const Value* sites = state.find("keepActiveSites");
  return Value::object({{"on", on ? *on : Value(false)}, {"keepActiveSites", sites ? *sites : Value::array()}});
}

// ---- The automation channel: control on and off, the active tab, developer-tools sessions.
// Process-wide, as the engine's own channel is; this engine renders nothing, so snapshots tell
// the tab's address and title and a screenshot has no pixels to give.

struct Automation {
  // on gates ownership and devtools sessions; active is an engine tab id, with -1 meaning none;
  // nextSession numbers the session ids.
  bool on = false;
  int64_t active = -1;
  int64_t nextSession = 1;
  std::map<std::string, int64_t> sessions;  // session id -> engine tab id
};

Automation& automation() {
  // Allocated once and never freed, so it lasts for the whole process. resetPageFunctionState
  // replaces its contents.
  static auto* state = new Automation();
  return *state;
}

std::optional<int64_t> tabOf(const Value& args) {
  const Value* tab = args.find("tab");
  if (!tab || !tab->isNumber()) return std::nullopt;
  return tab->asInt();
}

// The engine tab the call names, or none (the error to answer is then "no such tab").
TabRef liveTab(const Value& args) {
  auto id = tabOf(args);
  // Ids outside 0..INT32_MAX give null without a lookup, which keeps the int32_t cast in range.
  if (!id || *id < 0 || *id > INT32_MAX) return nullptr;
  return ZozuvIzirTab::withId(int32_t(*id));
}

Value cliControl(FunctionCall& call) {
  Automation& state = automation();
  if (const Value* on = call.args.find("on")) {
    if (!on->isBool()) return error("bad arguments");
    // The event goes out only when the setting actually changes. Turning control off also forgets
    // the active tab and every session, without sending "closed" events for them.
    if (state.on != on->asBool()) {
      state.on = on->asBool();
      if (!state.on) state.active = -1, state.sessions.clear();
      sendEvent("engine.cliControl", Value::object({{"on", state.on}}));
    }
  }
  if (const Value* active = call.args.find("active")) {
    if (!active->isNumber()) return error("bad arguments");
    // A negative id, or one with no engine tab, leaves no active tab (-1).
    state.active = active->asInt() >= 0 && ZozuvIzirTab::withId(int32_t(active->asInt())) ? active->asInt() : -1;
  }
  return Value::object({{"on", state.on}, {"active", state.active}});
}

Value cliOwnsTab(FunctionCall& call) {
  auto id = tabOf(call.args);
  if (!id) return error("bad arguments");
  Automation& state = automation();
  // A tab is owned only while automation is on, and only if it is the active tab or has at least
  // one open session. The tab doesn't need to exist.
  bool owned = state.on && (state.active == *id || std::any_of(state.sessions.begin(), state.sessions.end(),
                                                              [&](const auto& s) { return s.second == *id; }));
  return Value::object({{"owned", owned}});
}

Value cliConsoleDelta(FunctionCall& call) {
  if (!liveTab(call.args)) return error("no such tab");
  const Value* after = call.args.find("after");
  const Value* generation = call.args.find("generation");
  // No entries are ever returned; the cursor and generation the caller sent come back unchanged,
  // or 0 when missing.
  return Value::object({{"entries", Value::array()},
                        {"cursor", after && after->isNumber() ? *after : Value(0)},
                        {"generation", generation && generation->isNumber() ? *generation : Value(0)}});
}

Value cliDevToolsOpen(FunctionCall& call) {
  // The tab is checked before the on flag, so a missing tab reports "no such tab" even while
  // automation is off.
  if (!liveTab(call.args)) return error("no such tab");
  Automation& state = automation();
  if (!state.on) return error("automation is off");
  // Ids run "session-1", "session-2" and so on. The counter isn't reset when control is turned
  // off, so an id is never reused within the process; a tab may have several sessions.
  std::string session = "session-" + std::to_string(state.nextSession++);
  state.sessions[session] = *tabOf(call.args);
  sendEvent("engine.cliDevTools", Value::object({{"session", session}, {"event", "opened"}}));
  return Value::object({{"session", session}});
}

Value cliDevToolsSend(FunctionCall& call) {
  const std::string* session = text(call.args, "session");
  // Only checks that the session exists; a known session gets ok.
  if (!session || !automation().sessions.count(*session)) return error("no such session");
  return ok();
}

Value cliDevToolsClose(FunctionCall& call) {
  const std::string* session = text(call.args, "session");
  // erase returns 0 for an unknown session, which gives the error and sends no event.
  if (!session || !automation().sessions.erase(*session)) return error("no such session");
  sendEvent("engine.cliDevTools", Value::object({{"session", *session}, {"event", "closed"}}));
  return ok();
}

Value cliSnapshot(FunctionCall& call) {
  TabRef tab = liveTab(call.args);
  if (!tab) return error("no such tab");
  // Reports the tab's address and title; nodes is always empty.
  return Value::object({{"url", tab->url()}, {"title", tab->title()}, {"nodes", Value::array()}});
}

Value cliWaitSettled(FunctionCall& call) {
  if (!liveTab(call.args)) return error("no such tab");
  return Value::object({{"settled", true}});
}

Value cliHitTest(FunctionCall& call) {
  if (!liveTab(call.args)) return error("no such tab");
  return Value::object({{"hit", Value()}});
}

Value cliClick(FunctionCall& call) {
  if (!liveTab(call.args)) return error("no such tab");
  return ok();
}

Value cliScreenshot(FunctionCall& call) {
  if (!liveTab(call.args)) return error("no such tab");
  return error("the page has no pixels to capture");
}

// ---- Tabs: what happens when the last tab closes, a tab's diagnostics and synthetic input

Value lastTabPolicy(FunctionCall& call) {
  Value& state = profileState(call, "last_tab_policy");
  if (const Value* policy = call.args.find("policy")) {
    if (!policy->isString() || (policy->asString() != "closeWindow" && policy->asString() != "keepWindow"))
      return error("bad arguments");
    state.asObject().set("policy", *policy);
    saveProfileState(call, "last_tab_policy");
  }
  const Value* policy = state.find("policy");
  return Value::object({{"policy", policy ? *policy : Value("closeWindow")}});
}

Value tabDiagnostics(FunctionCall& call) {
  TabRef tab = liveTab(call.args);
  if (!tab) return error("no such tab");
  return Value::object({{"tab", int64_t(tab->tabId())}, {"url", tab->url()}, {"title", tab->title()}});
}

Value tabInput(FunctionCall& call) {
  if (!liveTab(call.args)) return error("no such tab");
  const std::string* type = text(call.args, "type");
  // Needs a live tab and a non-empty type; the answer is then ok.
  if (!type || type->empty()) return error("bad arguments");
  return ok();
}

// ---- Download settings: the folder downloads go to and whether to ask where to save

Value downloadsSettings(FunctionCall& call) {
  Value& state = profileState(call, "download_settings");
  const Value* folder = state.find("folder");
  const Value* ask = state.find("askWhereToSave");
  // Settings that were never set answer as "" (the default folder) and false.
  return Value::object({{"folder", folder ? *folder : Value("")}, {"askWhereToSave", ask ? *ask : Value(false)}});
}

Value downloadsSetSettings(FunctionCall& call) {
  const Value* folder = call.args.find("folder");
  const Value* ask = call.args.find("askWhereToSave");
  // A folder is an absolute path (or empty: the default folder).
  if (folder && (!folder->isString() || (!folder->asString().empty() && folder->asString()[0] != '/')))
    return error("bad arguments");
  // Both arguments are checked before either is written, so a bad one changes nothing. The state
  // is saved even when neither was given, and the answer is the resulting settings.
  if (ask && !ask->isBool()) return error("bad arguments");
  Value& state = profileState(call, "download_settings");
  if (folder) state.asObject().set("folder", *folder);
  if (ask) state.asObject().set("askWhereToSave", *ask);
  saveProfileState(call, "download_settings");
  return downloadsSettings(call);
}

// ---- Search suggestions: the words typed, then visited pages that match them

Value searchSuggest(FunctionCall& call) {
  const std::string* typed = text(call.args, "text");
  if (!typed) return error("bad arguments");
  const Value* id = call.args.find("id");
  Value::Array suggestions;
  // The typed text itself comes first as a search suggestion. Empty text gives no suggestions at
  // all, only the echoed id.
  if (!typed->empty()) suggestions.push_back(Value::object({{"type", "search"}, {"text", *typed}}));
  std::string needle = velto::strings::lowerASCII(*typed);
  std::set<std::string> seen;
  const Value::Array& visits = listIn(profileState(call, kHistory), "visits");
  // Adds up to 5 distinct history urls, newest first, that match the text case-insensitively in
  // url or title. A later visit to a url already suggested is skipped.
  for (auto it = visits.rbegin(); it != visits.rend() && !needle.empty() && seen.size() < 5; ++it) {
    const std::string& url = (*it)["url"].asString();
    if (seen.count(url)) continue;
    if (velto::strings::lowerASCII(url).find(needle) == std::string::npos && velto::strings::lowerASCII((*it)["title"].asString()).find(needle) == std::string::npos)
      continue;
    seen.insert(url);
    suggestions.push_back(Value::object({{"type", "history"}, {"url", url}, {"title", (*it)["title"]}}));
  }
  return Value::object({{"id", id ? *id : Value()}, {"suggestions", Value::array(std::move(suggestions))}});
}

// ---- Favicons: page address -> {"iconUrl", "dataUrl"}

Value faviconsGet(FunctionCall& call) {
  const Value* urls = call.args.find("urls");
  if (!urls || !urls->isArray()) return error("bad arguments");
  Value& store = profileState(call, "favicons");
  Value::Object icons;
  for (const Value& url : urls->asArray()) {
    if (!url.isString()) continue;
    const Value* icon = store.find(url.asString());
    // Each string url gets its stored entry, or null when there is none; non-strings are left out
    // of the reply.
    icons.set(url.asString(), icon ? *icon : Value());
  }
  return Value::object({{"icons", Value::object(std::move(icons))}});
}

Value faviconsSet(FunctionCall& call) {
  const std::string* page = text(call.args, "pageUrl");
  const std::string* data = text(call.args, "dataUrl");
  // The data url must begin with "data:image/". Each page keeps one icon, and a new set replaces
  // it; iconUrl defaults to "".
  if (!page || page->empty() || !data || data->rfind("data:image/", 0) != 0) return error("bad arguments");
  const std::string* icon = text(call.args, "iconUrl");
  profileState(call, "favicons").asObject().set(
      *page, Value::object({{"iconUrl", icon ? *icon : std::string()}, {"dataUrl", *data}}));
  saveProfileState(call, "favicons");
  return ok();
}

}  // namespace

// Resets only the automation state; per-profile state is cleared through resetFunctionState.
void resetPageFunctionState() { automation() = Automation(); }

void clearPageHistory(FunctionCall& call, double since) {
  Value::Array& visits = listIn(profileState(call, kHistory), "visits");
  // A since of 0 or less clears every visit; otherwise visits at or after since go, so since=1000
  // drops a visit at 1000 and keeps one at 900. The result is saved even when nothing was removed,
  // and no "history.changed" event is sent.
  std::erase_if(visits, [&](const Value& v) { return since <= 0 || v["time"].asDouble() >= since; });
  saveProfileState(call, kHistory);
}

// emplace doesn't overwrite, so a name already in the table keeps its earlier handler. The watch
// lambdas bind the concern each one toggles, and "vc_favicons_peek" shares faviconsGet.
void addPageFunctions(std::map<std::string, FunctionHandler>& table) {
  table.emplace("vc_history_query", historyQuery);
  table.emplace("vc_history_add", historyAdd);
  table.emplace("vc_history_import", historyImport);
  table.emplace("vc_history_delete_urls", historyDeleteUrls);
  table.emplace("vc_history_watch", [](FunctionCall& call) { return watch(call, kHistory); });
  table.emplace("vc_bookmarks_tree", bookmarksTree);
  table.emplace("vc_bookmarks_apply", bookmarksApply);
  table.emplace("vc_bookmarks_watch", [](FunctionCall& call) { return watch(call, kBookmarks); });
  table.emplace("vc_bookmarks_export_html", bookmarksExportHtml);
  table.emplace("vc_local_storage_read", storageRead);
  table.emplace("vc_local_storage_write", storageWrite);
  table.emplace("vc_registrable_domains", registrableDomains);
  table.emplace("vc_extensions_watch_actions", [](FunctionCall& call) { return watch(call, "extension_actions"); });
  table.emplace("vc_extensions_sync_state", extensionsSyncState);
  table.emplace("vc_extensions_sync_apply", extensionsSyncApply);
  table.emplace("vc_extensions_load_health", extensionsLoadHealth);
  table.emplace("vc_battery_saver", batterySaver);
  table.emplace("vc_memory_saver", memorySaver);
  table.emplace("vc_task_manager_open", [](FunctionCall&) { return ok(); });
  table.emplace("vc_cli_control", cliControl);
  table.emplace("vc_cli_owns_tab", cliOwnsTab);
  table.emplace("vc_cli_console_delta", cliConsoleDelta);
  table.emplace("vc_cli_devtools_open", cliDevToolsOpen);
  table.emplace("vc_cli_devtools_send", cliDevToolsSend);
  table.emplace("vc_cli_devtools_close", cliDevToolsClose);
  table.emplace("vc_cli_cancel", [](FunctionCall&) { return ok(); });
  table.emplace("vc_cli_snapshot", cliSnapshot);
  table.emplace("vc_cli_wait_settled", cliWaitSettled);
  table.emplace("vc_cli_hit_test", cliHitTest);
  table.emplace("vc_cli_click", cliClick);
  table.emplace("vc_cli_screenshot", cliScreenshot);
  table.emplace("vc_tabs_last_tab_policy", lastTabPolicy);
  table.emplace("vc_tab_diagnostics", tabDiagnostics);
  table.emplace("vc_tab_input", tabInput);
  table.emplace("vc_downloads_settings", downloadsSettings);
  table.emplace("vc_downloads_set_settings", downloadsSetSettings);
  table.emplace("vc_search_suggest", searchSuggest);
  table.emplace("vc_search_suggest_stop", [](FunctionCall&) { return ok(); });
  table.emplace("vc_favicons_get", faviconsGet);
  table.emplace("vc_favicons_peek", faviconsGet);
  table.emplace("vc_favicons_set", faviconsSet);
}

}  // namespace engine
