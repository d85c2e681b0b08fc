// Carrying the settings of the rule-set based variant of the blocking extension, left in a
// profile by an earlier installation, over into the built-in blocker: its sites without filtering
// become trusted sites, no filtering anywhere becomes blocking off, its enabled rule sets become
// selected lists. A marker file records the move; any failure leaves it for the next launch.
#include <chrono>
#include <memory>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "host/content_blocker.h"
#include "host/content_blocker_internal.h"
#include "platform/foundation/dispatch.h"

namespace velto_content_blocker {

using velto::Value;

namespace {

// Maps a rule-set id of the variant to the blocker's list keys; ids not in the map fall back to a
// case-insensitive match on the available keys, and keys the blocker doesn't offer are dropped.
const Value& RulesetMap() {
  static const Value map = Value::object({
      {"annoyances-ai", Value::array({Value("fanboy-ai-suggestions")})},
      {"annoyances-cookies", Value::array({Value("fanboy-cookiemonster"), Value("ublock-cookies-easylist")})},
      {"annoyances-notifications", Value::array({Value("easylist-notifications")})},
      {"annoyances-others", Value::array({Value("easylist-annoyances")})},
      {"annoyances-overlays", Value::array({Value("easylist-newsletters"), Value("ublock-annoyances")})},
      {"annoyances-social", Value::array({Value("fanboy-social")})},
      {"annoyances-widgets", Value::array({Value("easylist-chat")})},
      {"pgl", Value::array({Value("plowe-0")})},
      {"ublock-filters", Value::array({Value("ublock-filters"), Value("ublock-unbreak"), Value("ublock-quick-fixes")})},
      {"urlhaus-full", Value::array({Value("urlhaus-1")})},
  });
  return map;
}

// Reads the three storage keys the move needs and posts them back as JSON: {value} on success,
// {error} with the message on rejection.
const char* const kReadScript =
    "chrome.storage.local.get(['filteringModeDetails', 'rulesetConfig', 'defaultRulesetIds']).then((v) => "
    "post('result', JSON.stringify({value: v})), (e) => post('result', JSON.stringify({error: String(e && e.message "
    "|| e)})))";

// The two %@ are filled by ScriptWith, first the record, then RulesetMap. Rule sets enabled but
// not default are added to the current selection, and defaults not enabled are removed; without an
// enabledRulesets array the selection is kept. The trusted list drops the off directive, adds the
// hosts, and gets the directive back when 'all-urls' was unfiltered. Each part is written only
// when it changed.
const char* const kMoveExpression = R"js(Promise.all([lists(), trusted()]).then(async ([l, t]) => {
  const lite = %@;
  const map = %@;
  const none = Array.isArray(lite.filteringModeDetails?.none) ? lite.filteringModeDetails.none : [];
  const off = none.includes('all-urls');
  const hosts = none.filter((h) => typeof h === 'string' && h !== 'all-urls' && /^[a-z0-9.\-_[\]:]+$/.test(h));
  const enabled = Array.isArray(lite.rulesetConfig?.enabledRulesets) ? lite.rulesetConfig.enabledRulesets : null;
  const defaults = Array.isArray(lite.defaultRulesetIds) ? lite.defaultRulesetIds : [];
  const lookup = (id) => {
    const mapped = Array.isArray(map[id]) ? map[id]
      : Object.keys(l.available).filter((key) => key.toLowerCase() === String(id).toLowerCase());
    return mapped.filter((key) => Object.prototype.hasOwnProperty.call(l.available, key));
  };
  const current = selected(l);
  const pick = new Set(current);
  if (enabled) {
    for (const id of defaults) if (!enabled.includes(id)) for (const key of lookup(id)) pick.delete(key);
    for (const id of enabled) if (!defaults.includes(id)) for (const key of lookup(id)) pick.add(key);
  }
  const list = [...new Set([...t.whitelist.filter((d) => d !== offDirective), ...hosts, ...(off ? [offDirective] : [])])];
  if (!sameSet([...pick], current)) await applyLists([...pick]);
  if (!sameSet(list, t.whitelist)) await send({what: 'setWhitelist', whitelist: list.join('\n')});
  if (off) await send({what: 'userSettings', name: 'autoUpdate', value: false});
  return {off, hosts: hosts.length, lists: pick.size};
}))js";

bool IsObject(const Value& record, const char* key) {
  const Value* v = record.find(key);
  return v && v->isObject();
}

// Accepted when one part the move reads is usable: an object whose list is absent or an array.
// {filteringModeDetails: "all"} has neither part, so it is refused.
bool KnownShape(const Value& record) {
  if (IsObject(record, "filteringModeDetails")) {
    const Value* none = record["filteringModeDetails"].find("none");
    if (!none || none->isArray()) return true;
  }
  if (IsObject(record, "rulesetConfig")) {
    const Value* enabled = record["rulesetConfig"].find("enabledRulesets");
    if (!enabled || enabled->isArray()) return true;
  }
  return false;
}

// The reader sits beside the blocker, e.g. …/Extensions/ublock gives
// …/Extensions/ublock-lite-settings, and counts only when it has a manifest.json.
std::optional<std::string> ReaderFolder() {
  auto blocker = ExtensionFolder();
  if (!blocker) return std::nullopt;
  std::string folder = velto::files::joinPath(blocker->substr(0, blocker->rfind('/')), kLiteReaderName);
  if (!velto::files::exists(velto::files::joinPath(folder, "manifest.json"))) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::string> LiteMarker(const engine::ProfileRef& profile) {
  if (!profile || profile->path().empty()) return std::nullopt;
  return velto::files::joinPath(profile->path(), kLiteMovedMarker);
}

// Pending needs the marker to be absent and the variant's storage folder to exist, so a written
// marker stops every later move.
bool LiteSettingsPending(const engine::ProfileRef& profile) {
  auto marker = LiteMarker(profile);
  if (!marker || velto::files::exists(*marker)) return false;
  return velto::files::isFolder(
      velto::files::joinPath(velto::files::joinPath(profile->path(), "Local Extension Settings"), kLiteId));
}

void ReadLiteSettings(const std::string& name, const engine::ProfileRef& profile,
                      std::function<void(Value record, std::optional<std::string> error)> completion) {
  auto folder = ReaderFolder();
  if (!folder) return completion(Value(), "the reader isn't in the app");
  // Any id other than the reader's counts as failure, and no page is opened.
  if (engine::loadComponentExtension(profile, *folder) != kLiteId) return completion(Value(), "the reader didn't load");
  // The prefix keeps the reader's page apart from the profile's blocker page, which Pages holds
  // under the bare profile name.
  const std::string key = "lite:" + name;
  // Whichever of the 10 s timer and the script's answer comes first delivers; the later one
  // returns at once.
  auto answered = std::make_shared<bool>(false);
  auto deliver = [answered, key, profile, completion](Value record, std::optional<std::string> error) {
    if (*answered) return;
    *answered = true;
    // The flag is already set here, so when failing the page answers its waiting script and
    // re-enters deliver, nothing happens. The reader is unloaded on every path.
    if (auto it = Pages().find(key); it != Pages().end()) {
      PageRef page = it->second;
      Pages().erase(it);
      if (page) page->fail("read");
    }
    engine::unloadComponentExtension(profile, kLiteId);
    completion(std::move(record), std::move(error));
  };
  PageRef page = HiddenPage(key, name, profile, kLiteId, "read.html");
  if (!page) return deliver(Value(), "no reader page");
  dispatch::Queue::main().after(std::chrono::seconds(10), [deliver] { deliver(Value(), "the reader timed out"); });
  page->run(kReadScript, [deliver](Value value, std::optional<std::string> error) {
    // Only an object counts as the record; anything else fails with the page's error, or
    // "unreadable" when there is none.
    if (value.isObject()) return deliver(std::move(value), std::nullopt);
    deliver(Value(), error ? error : std::optional<std::string>("unreadable"));
  });
}

void MoveLiteSettings(const std::string& name, const engine::ProfileRef& profile, std::function<void()> completion) {
  // Nothing pending: the completion still runs, once, as it does on every path below.
  if (!LiteSettingsPending(profile)) return completion();
  ReadLiteSettings(name, profile, [name, profile, completion](Value record, std::optional<std::string> error) {
    // Failures log and return without writing the marker, so the next launch finds the settings
    // pending again.
    if (error) {
      velto::log::line(kLogTag, "uBlock Origin Lite's settings weren't read (" + *error + "); trying again next launch");
      return completion();
    }
    if (!KnownShape(record)) {
      std::string keys;
      for (const auto& [key, value] : record.asObject()) keys += (keys.empty() ? "" : ", ") + key;
      velto::log::line(kLogTag,
                       "uBlock Origin Lite's settings aren't in a shape we know (" + keys + "); trying again next launch");
      return completion();
    }
    // The read used the reader's page; the apply is queued on the profile's own blocker page
    // through Call.
    Call(name, ScriptWith(kMoveExpression, {record, RulesetMap()}),
         [profile, completion](Value result, std::optional<std::string> error) {
           if (error) {
             velto::log::line(kLogTag, "uBlock Origin Lite's settings didn't move (" + *error + "); trying again next launch");
             return completion();
           }
           std::string text = "moved (" + velto::JSONText(result) + ")";
           velto::log::line(kLogTag, "uBlock Origin Lite's settings: " + text);
           // Written only after success, holding the logged text, e.g. moved
           // ({"off":true,"hosts":1,"lists":5}); skipped when the profile has no folder.
           if (auto marker = LiteMarker(profile)) velto::files::atomicReplace(*marker, text);
           completion();
         });
  });
}

}  // namespace velto_content_blocker
