// The engine's answers about tabs: restore tags and the saved tab history of each profile
// ("Velto Tab History/<key as upper-case hex>", written when a tagged tab is tagged and when it
// closes), the history generation, and the tab groups of each strip with their "tabs.strip"
// reports once the app watches them.
#include <filesystem>
#include <map>
#include <set>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_functions.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/engine_testing.h"

namespace engine {
namespace {

using velto::Value;

// Folder under each profile that holds one history file per restore key.
constexpr const char* kHistoryFolder = "Velto Tab History";
// File in the profile folder whose trimmed text gives the generation when no stored generation is
// used.
constexpr const char* kClearedMarker = "Velto Tab History Cleared";
// Largest history file restoreTake will read: 32 × 1024 × 1024 = 33,554,432 bytes.
constexpr size_t kHistoryFileLimit = 32 * 1024 * 1024;

// Every failure answer in this file is an object holding a single "error" text.
Value error(const std::string& message) { return Value::object({{"error", message}}); }

// A tab group in one strip; new groups start grey and expanded, with id "g" plus a counter shared
// by all strips.
struct Group {
  std::string id;
  std::string title;
  std::string color = "grey";
  bool collapsed = false;
};

struct Strip {
  std::vector<Group> groups;
  // Maps a tab id to its group id; a tab absent from the map is ungrouped.
  std::map<int32_t, std::string> groupOfTab;
};

// All tab state lives in this one process-wide object, which resetTabState replaces whole.
struct TabsState {
  std::map<int32_t, std::string> tags;  // tab id → restore key
  // A present entry overrides the stored generation. An entry holding nullopt makes the generation
  // come from the marker file instead.
  std::map<std::string, std::optional<std::string>> generations;  // profile path → set by a test
  std::set<std::string> watching;  // profile paths
  // Keyed by the strip id that findStrip matches against chromeWindowIdForProfile.
  std::map<long, Strip> strips;
  // Not reset per strip, so group ids stay distinct across strips until resetTabState.
  long nextGroup = 1;
};

TabsState& tabs() {
  // Allocated once and never deleted, so the state stays usable at any point of the process.
  static auto* s = new TabsState();
  return *s;
}

std::string historyFile(const std::string& profilePath, const std::string& key) {
  // The key's raw bytes become upper-case hex, so any key text maps to a plain file name: key "ab"
  // is bytes 0x61 0x62 and gives "6162".
  std::string name = velto::encoding::hexEncode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()), true);
  return velto::files::joinPath(velto::files::joinPath(profilePath, kHistoryFolder), name);
}

// The generation the engine stands at: a test's choice, else the one kept with the profile.
// none: the engine reads it from the marker file.
std::optional<std::string> generationOf(const FunctionCall& call) {
  // A test's entry wins, even when it holds nullopt.
  if (auto found = tabs().generations.find(call.profilePath); found != tabs().generations.end()) return found->second;
  Value& kept = profileState(call, "tab_history");
  // First use writes "1" into the profile's tab_history state and saves it, so later calls see the
  // same value.
  if (!kept["generation"].isString()) {
    kept.asObject().set("generation", "1");
    saveProfileState(call, "tab_history");
  }
  return kept["generation"].asString();
}

// Value written into each file: the generation, or when generationOf gives none, the marker's text
// trimmed of spaces, tabs and line breaks. It is empty when the marker read doesn't succeed.
std::string generationForFile(const FunctionCall& call) {
  if (auto generation = generationOf(call)) return *generation;
  auto marker = velto::files::readBounded(velto::files::joinPath(call.profilePath, kClearedMarker), 4096);
  return marker.status == velto::files::ReadStatus::ok ? velto::strings::trim(marker.contents, " \t\r\n") : std::string();
}

// Writes the tab's navigation state, URL and generation as version-1 JSON under the key's file. It
// does nothing for a missing, destroyed or private profile or an empty key.
void saveHistory(const ZozuvIzirTab& tab, const std::string& key) {
  const ProfileRef& profile = tab.profile();
  // A deleted profile's folder is not made again for a tab that closes after it.
  if (!profile || profile->destroyed() || profile->offTheRecord() || key.empty()) return;
  // A bare FunctionCall holding only the profile path lets the generation lookups run outside a
  // real call.
  FunctionCall call{"", profile->path(), false, Value::object()};
  Value file = Value::object({{"version", 1},
                              {"state", tab.navigationState()},
                              {"url", tab.url()},
                              {"generation", generationForFile(call)}});
  std::string folder = velto::files::joinPath(profile->path(), kHistoryFolder);
  // The folder is made owner-only (0700); if it can't be made, nothing is saved.
  if (!velto::files::makeFolders(folder, 0700)) return;
  // A link put in place of the folder would send the history elsewhere.
  std::error_code failed;
  // symlink_status looks at the entry itself, so a link, or an entry that can't be examined, is
  // not a directory here and the save stops.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, failed))) return;
  // The file is replaced whole at 0600. A failure is only logged, never returned.
  auto written = velto::files::atomicReplace(historyFile(profile->path(), key), velto::JSONText(file), 0600);
  if (!written.ok()) velto::log::line("[engine] ", "can't save a tab's history: " + written.error());
}

// Tags a tab of this call's profile with a restore key and writes its history at once;
// saveTaggedHistory writes it again later. The numeric tab id is cut to int32, and a tab of
// another profile counts as not found.
Value restoreTag(FunctionCall& call) {
  const Value* tab = call.args.find("tab");
  const Value* key = call.args.find("key");
  if (!tab || !tab->isNumber() || !key || !key->isString() || key->asString().empty()) return error("bad arguments");
  if (call.offTheRecord) return error("private profile");
  TabRef found = ZozuvIzirTab::withId(static_cast<int32_t>(tab->asDouble()));
  if (!found || !found->profile() || found->profile()->path() != call.profilePath) return error("no such tab");
  // A tab holds one key; tagging it again replaces the old one.
  tabs().tags[found->tabId()] = key->asString();
  saveHistory(*found, key->asString());
  return Value::object({{"ok", true}});
}

// Reads back the navigation state saved for a key. A missing folder, a missing or unreadable file,
// bad JSON or a missing "state" all give the same "no saved history"; the file itself is left in
// place.
Value restoreTake(FunctionCall& call) {
  const Value* key = call.args.find("key");
  if (!key || !key->isString() || key->asString().empty()) return error("bad arguments");
  if (call.offTheRecord) return error("private profile");
  std::string folder = velto::files::joinPath(call.profilePath, kHistoryFolder);
  std::error_code failed;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, failed))) return error("no saved history");
  // Only the engine's own file: a link swapped in for it is not followed.
  auto read = velto::files::readBounded(historyFile(call.profilePath, key->asString()), kHistoryFileLimit, false);
  if (read.status != velto::files::ReadStatus::ok) return error("no saved history");
  auto parsed = velto::parseJSON(read.contents);
  if (!parsed.ok() || !parsed->isObject() || !(*parsed)["state"].isString()) return error("no saved history");
  // Only the state string is returned; url and generation stay in the file.
  return Value::object({{"state", (*parsed)["state"]}});
}

Value historyGeneration(FunctionCall& call) {
  // generationOf gives none only when a test stored nullopt, and then the answer tells the caller
  // to use the marker.
  if (auto generation = generationOf(call)) return Value::object({{"generation", *generation}});
  return Value::object({{"fromMarker", true}});
}

// ---- Strips and groups

struct StripAt {
  // A window and the profile whose strip it shows; both are empty when no strip matches.
  EngineWindowRef window;
  ProfileRef profile;
};

// Tries each window's tab profiles, then its active profile, then its prepared profiles, and the
// first whose chromeWindowIdForProfile equals stripId wins. A missing engine or a negative id
// gives an empty result.
StripAt findStrip(long stripId) {
  auto engine = ZozuvIzirEngine::sharedEngine();
  if (!engine || stripId < 0) return {};
  for (const auto& window : engine->windows()) {
    std::vector<ProfileRef> profiles;
    for (const auto& tab : window->tabs()) profiles.push_back(tab->profile());
    profiles.push_back(window->activeProfile());
    for (const auto& p : window->preparedProfiles()) profiles.push_back(p);
    for (const auto& p : profiles) {
      if (p && window->chromeWindowIdForProfile(p) == stripId) return {window, p};
    }
  }
  return {};
}

// Only for a watched profile path, sends "tabs.strip" with every group of the strip and each of
// the profile's tabs in that window, giving a null group for ungrouped tabs.
void reportStrip(long stripId, const StripAt& at) {
  std::string path = at.profile ? at.profile->path() : std::string();
  if (!tabs().watching.count(path)) return;
  // operator[] makes an empty record for a strip not seen before.
  Strip& strip = tabs().strips[stripId];
  Value::Array groups;
  for (const auto& g : strip.groups) {
    groups.push_back(Value::object({{"id", g.id}, {"title", g.title}, {"color", g.color}, {"collapsed", g.collapsed}}));
  }
  Value::Array entries;
  for (const auto& tab : at.window->tabsForProfile(at.profile)) {
    auto found = strip.groupOfTab.find(tab->tabId());
    entries.push_back(Value::object({{"tab", tab->tabId()},
                                     {"group", found == strip.groupOfTab.end() ? Value() : Value(found->second)}}));
  }
  sendEvent("tabs.strip", Value::object({{"profile", path},
                                         {"window", stripId},
                                         {"groups", Value::array(std::move(groups))},
                                         {"tabs", Value::array(std::move(entries))},
                                         {"activePickedOnClose", false}}));
}

Value tabsWatch(FunctionCall& call) {
  // A set, so watching twice is the same as once; it lasts until resetTabState.
  tabs().watching.insert(call.profilePath);
  return Value::object({{"ok", true}});
}

// Puts the listed tabs into a group: an existing one named by "group", or a new one when "group"
// is absent, not a string or empty. Every id is checked against the strip's tabs first, so one bad
// id leaves all groups unchanged.
Value tabsGroup(FunctionCall& call) {
  const Value* window = call.args.find("window");
  const Value* ids = call.args.find("tabs");
  if (!window || !window->isNumber() || !ids || !ids->isArray() || ids->asArray().empty()) return error("bad arguments");
  long stripId = static_cast<long>(window->asDouble());
  StripAt at = findStrip(stripId);
  if (!at.window) return error("no such window");
  std::vector<int32_t> members;
  auto stripTabs = at.window->tabsForProfile(at.profile);
  for (const auto& id : ids->asArray()) {
    if (!id.isNumber()) return error("bad arguments");
    int32_t tabId = static_cast<int32_t>(id.asDouble());
    bool inStrip = std::any_of(stripTabs.begin(), stripTabs.end(), [&](const TabRef& t) { return t->tabId() == tabId; });
    if (!inStrip) return error("no such tab");
    members.push_back(tabId);
  }
  Strip& strip = tabs().strips[stripId];
  std::string groupId = call.args["group"].isString() ? call.args["group"].asString() : std::string();
  auto group = std::find_if(strip.groups.begin(), strip.groups.end(), [&](const Group& g) { return g.id == groupId; });
  if (group == strip.groups.end()) {
    // A named group not in this strip is an error and is not created.
    if (!groupId.empty()) return error("no such group");
    // On a fresh state the first new group is "g1", the next "g2", in whatever strip they are
    // made.
    strip.groups.push_back(Group{"g" + std::to_string(tabs().nextGroup++)});
    group = strip.groups.end() - 1;
  }
  if (call.args["title"].isString()) group->title = call.args["title"].asString();
  if (call.args["color"].isString()) group->color = call.args["color"].asString();
  // collapsed may be a number, where any nonzero value means collapsed, or a bool.
  if (call.args["collapsed"].isNumber()) group->collapsed = call.args["collapsed"].asDouble() != 0;
  if (call.args["collapsed"].isBool()) group->collapsed = call.args["collapsed"].asBool();
  // The id is copied before erase_if, which can move groups and so leave the iterator invalid.
  std::string id = group->id;
  for (int32_t tabId : members) strip.groupOfTab[tabId] = id;
  // A group with no tab left is gone.
  std::erase_if(strip.groups, [&](const Group& g) {
    return std::none_of(strip.groupOfTab.begin(), strip.groupOfTab.end(), [&](const auto& e) { return e.second == g.id; });
  });
  reportStrip(stripId, at);
  return Value::object({{"group", id}});
}

}  // namespace

// Writes a tagged tab's history a last time and removes its tag, so a second call for the same tab
// does nothing.
void saveTaggedHistory(const ZozuvIzirTab& tab) {
  auto found = tabs().tags.find(tab.tabId());
  if (found == tabs().tags.end()) return;
  // The key is copied before erase frees the map entry that holds it.
  std::string key = found->second;
  tabs().tags.erase(found);
  saveHistory(tab, key);
}

void stripClosed(long stripId, const std::string& profilePath) {
  // A record can exist from reportStrip's operator[] even with no groups, and that also counts
  // here.
  bool hadGroups = tabs().strips.erase(stripId) > 0;
  if (hadGroups && tabs().watching.count(profilePath)) {
    sendEvent("tabs.strip", Value::object({{"profile", profilePath}, {"window", stripId}, {"closed", true}}));
  }
}

// Drops tags, test generations, watches and strips, and group ids start again at 1.
void resetTabState() { tabs() = TabsState(); }

void addTabFunctions(std::map<std::string, FunctionHandler>& table) {
  table["vc_tab_restore_tag"] = restoreTag;
  table["vc_tab_restore_take"] = restoreTake;
  table["vc_tab_history_generation"] = historyGeneration;
  table["vc_tabs_watch"] = tabsWatch;
  table["vc_tabs_group"] = tabsGroup;
}

namespace testing {
void setHistoryGeneration(const std::string& profilePath, std::optional<std::string> generation) {
  // nullopt is stored as an entry too, so it overrides the stored generation rather than clearing
  // the test's choice.
  tabs().generations[profilePath] = std::move(generation);
}
}  // namespace testing

}  // namespace engine
