/*
 * Drives a content-blocking extension in a profile by running JavaScript through Call and turning
 * its answers into Value objects. State gathers the lists, allowed hosts and filter counts. Each
 * setter builds a script with ScriptWith and, once the script succeeds, posts
 * kDidChangeNotification with what changed. It then hands over to Changed or ListsChanged, which
 * carry the change to the other profiles through FollowDefault and emit "contentBlocker.changed".
 * Element hiding reads, appends or removes hiding rules in the extension's user filters.
 */
#include "host/velto_content_blocker.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "host/content_blocker.h"
#include "host/content_blocker_internal.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "host/velto_host.h"
#include "platform/foundation/notification_center.h"

using velto::Value;
using namespace velto_content_blocker;

namespace {

void Post(Value::Object record) {
  foundation::NotificationCenter::defaultCenter().post(VeltoContentBlocker::kDidChangeNotification, nullptr,
                                                       Value(std::move(record)));
}

// Returns empty when the extension folder, its manifest (read up to 1 MiB) or the manifest's JSON
// can't be had; version_name is preferred over version.
std::string BundledVersion() {
  auto folder = ExtensionFolder();
  if (!folder) return "";
  auto read = velto::files::readBounded(velto::files::joinPath(*folder, "manifest.json"), 1024 * 1024);
  if (read.status != velto::files::ReadStatus::ok) return "";
  auto manifest = velto::parseJSON(read.contents);
  if (!manifest.ok()) return "";
  for (const char* key : {"version_name", "version"}) {
    if (const Value* v = manifest->find(key); v && v->isString()) return v->asString();
  }
  return "";
}

// A missing or non-numeric value counts as 0.
double Count(const Value* value) { return value && value->isNumber() ? value->asDouble() : 0; }
// Booleans count as they are and numbers count as true when non-zero; anything else, or a missing
// value, is false.
bool Truth(const Value* value) {
  if (!value) return false;
  if (value->isBool()) return value->asBool();
  if (value->isNumber()) return value->asDouble() != 0;
  return false;
}

// The checks run in order, so an id containing "cookie" gives "cookies" even in the privacy group;
// for example, group "privacy" with id "easylist-cookies" gives "cookies". Any group not named
// falls back to "ads".
std::string Category(const std::string& group, const std::string& id) {
  if (group == "custom") return "custom";
  if (group == "regions") return "regional";
  if (id.find("cookie") != std::string::npos) return "cookies";
  if (group == "privacy" || id == "ublock-privacy") return "trackers";
  if (group == "malware" || id == "ublock-badware") return "security";
  if (group == "annoyances" || group == "social") return "annoyances";
  return "ads";
}

// Same shape as a successful state, with stats not ready and carrying error, so callers read both
// the same way.
Value::Object FailedState(const std::string& error) {
  return Value::Object{{"enabled", false},
                       {"version", BundledVersion()},
                       {"lists", Value::array()},
                       {"allowedHosts", Value::array()},
                       {"stats", Value::object({{"ready", false},
                                                {"enabled", false},
                                                {"networkFilters", 0},
                                                {"cosmeticFilters", 0},
                                                {"parseMs", 0},
                                                {"lookups", 0},
                                                {"averageLookupMicros", 0},
                                                {"maxLookupMicros", 0},
                                                {"error", error}})}};
}

// A list is on by default when assets.json has it and it isn't off, or when it is off but its lang
// names one of the user's languages, taken as each tag's leading letters ("de-CH" gives "de").
// Only filter lists outside the user group are reported. Blocking is on unless the trusted list
// holds offDirective, and allowed hosts leave out path entries, comments and defaults.
const char* const kStateExpression = R"js(Promise.all([lists(), trusted(),
    fetch('/assets/assets.json').then((r) => r.json()).catch(() => ({}))]).then(([l, t, assets]) => {
  const languages = [chrome.i18n.getUILanguage(), ...(navigator.languages || [])]
    .map((x) => (String(x).toLowerCase().match(/^[a-z]+/) || [''])[0]).filter((x) => x);
  const onByDefault = (id) => {
    const entry = assets[id];
    if (!entry) return false;
    if (entry.off !== true) return true;
    return typeof entry.lang === 'string' && entry.lang.split(/\s+/).some((x) => languages.includes(x));
  };
  const out = [];
  for (const [id, entry] of Object.entries(l.available)) {
    if (!entry || entry.content !== 'filters' || entry.group === 'user') continue;
    out.push({id, title: entry.title || id, group: entry.group || '', enabled: entry.off !== true,
              defaultOn: entry.group !== 'custom' && onByDefault(id), filters: entry.entryCount || 0,
              failed: !!(l.cache && l.cache[id] && l.cache[id].error)});
  }
  const defaults = t.whitelistDefault || [];
  return {lists: out, networkFilters: l.netFilterCount || 0, cosmeticFilters: l.cosmeticFilterCount || 0,
          enabled: !t.whitelist.includes(offDirective),
          allowedHosts: t.whitelist.filter((d) => !d.includes('/') && !d.startsWith('#') && !defaults.includes(d))};
}))js";

void State(std::function<void(Value::Object)> completion) {
  // While the default profile hasn't settled in a started host, the request waits and asks again;
  // a host that hasn't started goes straight on.
  if (!IsDefaultSettled() && VeltoHost::isStarted()) {
    return WhenDefaultSettled([completion] { State(completion); });
  }
  Call(kProfile, kStateExpression, [completion](Value value, std::optional<std::string> error) {
    // An error, a non-object answer or a missing lists array gives FailedState, with "unavailable"
    // when no error text came back.
    if (error || !value.isObject() || !value["lists"].isArray()) {
      return completion(FailedState(error.value_or("unavailable")));
    }
    Value::Array lists, enabledIds, hosts;
    for (const auto& entry : value["lists"].asArray()) {
      // Entries without a string id are skipped; a missing title falls back to the id.
      if (!entry.isObject() || !entry["id"].isString()) continue;
      std::string id = entry["id"].asString();
      std::string group = entry["group"].isString() ? entry["group"].asString() : "";
      bool enabled = Truth(entry.find("enabled"));
      lists.push_back(Value::object({{"id", id},
                                     {"title", entry["title"].isString() ? entry["title"].asString() : id},
                                     {"category", Category(group, id)},
                                     {"enabled", enabled},
                                     {"defaultOn", Truth(entry.find("defaultOn"))},
                                     {"filters", Count(entry.find("filters"))},
                                     {"failed", Truth(entry.find("failed"))}}));
      if (enabled) enabledIds.push_back(Value(id));
    }
    if (value["allowedHosts"].isArray()) {
      for (const auto& host : value["allowedHosts"].asArray()) {
        if (host.isString()) hosts.push_back(host);
      }
    }
    bool on = Truth(value.find("enabled"));
    // Every successful read also posts the enabled list ids and hosts, so observers stay in step
    // even when nothing was set.
    Post(Value::Object{{"enabled", on}, {"lists", Value(enabledIds)}, {"allowedHosts", Value(hosts)}});
    // The timing stats stay 0; only the filter counts come from the extension.
    completion(Value::Object{{"enabled", on},
                             {"version", BundledVersion()},
                             {"lists", Value(std::move(lists))},
                             {"allowedHosts", Value(std::move(hosts))},
                             {"stats", Value::object({{"ready", true},
                                                      {"enabled", on},
                                                      {"networkFilters", Count(value.find("networkFilters"))},
                                                      {"cosmeticFilters", Count(value.find("cosmeticFilters"))},
                                                      {"parseMs", 0},
                                                      {"lookups", 0},
                                                      {"averageLookupMicros", 0},
                                                      {"maxLookupMicros", 0}})}});
  });
}

void EmitChanged() {
  State([](Value::Object state) {
    const Value* stats = state.find("stats");
    VeltoEvents::emit("contentBlocker.changed", stats ? *stats : Value::object());
  });
}

// On success the change is first copied to the other profiles; the event and the completion
// follow, carrying the copy's error, if any.
void Changed(std::optional<std::string> error, VeltoContentBlocker::Done completion) {
  if (error) return completion(error);
  FollowDefault(std::nullopt, [completion](std::optional<std::string> copyError) {
    EmitChanged();
    completion(copyError);
  });
}

// Unlike Changed, this answers the caller at once; the copy to the other profiles runs afterwards,
// and its failure is only logged.
void ListsChanged(std::optional<std::string> error, VeltoContentBlocker::Done completion) {
  if (error) return completion(error);
  completion(std::nullopt);
  EmitChanged();
  FollowDefault(std::nullopt, [](std::optional<std::string> copyError) {
    if (copyError) velto::log::line(kLogTag, "the other profiles didn't take the list change: " + *copyError);
  });
}

const char* const kElementPreamble = R"js(const hidingRule = /^[a-z0-9.-]+##[^+^\s][^\n{}]*$/;
const savedHidingRule = /^[a-z0-9.-]+##(?![+^\s])(?!.*\/\*)[^\0-\x1f\x7f\x85\u2028\u2029{}]+$/;
const ublock = chrome.extension.getBackgroundPage().µBlock;
const userFilters = () => Promise.resolve(ublock.loadUserFilters()).then((u) => {
  if (!u || typeof u.content !== 'string' || u.error) throw new Error('user filters: ' + ((u && u.error) || 'unreadable'));
  return u;
});)js";

// An immediately run function keeps the preamble's constants local and makes the body's promise
// the expression's value.
std::string ElementExpression(const std::string& body) {
  return "(() => { " + std::string(kElementPreamble) + " return " + body + "; })()";
}

Value::Array Rules(const std::vector<std::string>& rules) {
  Value::Array out;
  for (const auto& rule : rules) out.push_back(Value(rule));
  return out;
}

}  // namespace

void VeltoContentBlocker::state(std::function<void(Value::Object)> completion) { State(std::move(completion)); }

void VeltoContentBlocker::setEnabled(bool on, Done completion) {
  // Turning off adds offDirective to the trusted list and turning on removes it; automatic list
  // updates follow the same switch. The %@ slots take the listed values in order.
  std::string expression = ScriptWith(R"js(trusted().then(async (t) => {
  const list = t.whitelist.filter((d) => d !== offDirective);
  if (!%@) list.push(offDirective);
  await send({what: 'setWhitelist', whitelist: list.join('\n')});
  await send({what: 'userSettings', name: 'autoUpdate', value: %@});
  return null;
}))js", {Value(on), Value(on)});
  Call(kProfile, expression, [on, completion](Value, std::optional<std::string> error) {
    if (!error) Post(Value::Object{{"enabled", on}});
    Changed(error, completion);
  });
}

void VeltoContentBlocker::setList(const std::string& id, bool on, Done completion) {
  // An unknown id rejects the script; otherwise the list is taken out of the selection and put
  // back only when on.
  std::string expression = ScriptWith(R"js(lists().then((l) => {
  const id = %@;
  if (!l.available[id]) throw new Error(`no list ${id}`);
  const pick = selected(l).filter((x) => x !== id);
  if (%@) pick.push(id);
  return applyLists(pick).then(() => null);
}))js", {Value(id), Value(on)});
  Call(kProfile, expression, [id, on, completion](Value, std::optional<std::string> error) {
    if (!error) Post(Value::Object{{"list", id}, {"listEnabled", on}});
    ListsChanged(error, completion);
  });
}

void VeltoContentBlocker::addList(const std::string& address, Answer completion) {
  // Accepts only http or https addresses of at most 2048 characters. Matching drops the scheme, so
  // an https address finds a list stored under http. existed is true only when the list was
  // already present and on before the import.
  std::string expression = ScriptWith(R"js((async () => {
  const url = %@;
  if (url.length > 2048 || !/^https?:\/\/[^\s\/]+\S*$/i.test(url)) throw new Error('not a list address');
  const needle = url.replace(/^[a-z]+:/i, '');
  const find = (l) => Object.keys(l.available).find((key) => {
    if (key === url) return true;
    const c = l.available[key] && l.available[key].contentURL;
    return [].concat(c || []).some((u) => typeof u === 'string' && u.endsWith(needle));
  });
  const before = await lists();
  const was = find(before);
  const existed = !!was && before.available[was].off !== true;
  await applySelection({toImport: url}, Infinity);
  const after = await lists();
  const id = find(after);
  if (!id) throw new Error('uBlock Origin turned the list down');
  const entry = after.available[id];
  return {id, custom: entry.group === 'custom', existed, filters: entry.entryCount || 0,
          failed: !!(after.cache && after.cache[id] && after.cache[id].error)};
})())js", {Value(address)});
  Call(kProfile, expression, [completion](Value value, std::optional<std::string> error) {
    if (!error && !value.isObject()) error = "no answer";
    // The posted id is the key the extension answered with, which may be other than the address
    // given.
    if (!error) Post(Value::Object{{"list", value["id"]}, {"listEnabled", true}});
    ListsChanged(error, [value, completion](std::optional<std::string> error) {
      completion(error ? Value() : value, error);
    });
  });
}

void VeltoContentBlocker::removeList(const std::string& id, Done completion) {
  std::string expression = ScriptWith(R"js(lists().then((l) => {
  const id = %@;
  if (!l.available[id] || l.available[id].group !== 'custom') throw new Error(`no added list ${id}`);
  return applySelection({toRemove: [id]}).then(() => null);
}))js", {Value(id)});
  Call(kProfile, expression, [id, completion](Value, std::optional<std::string> error) {
    if (!error) Post(Value::Object{{"list", id}, {"listEnabled", false}});
    ListsChanged(error, completion);
  });
}

void VeltoContentBlocker::isAllowedOnHost(const std::string& host,
                                          std::function<void(bool, std::optional<std::string>)> completion) {
  // The host is lowercased; a failed script reads as not allowed and passes its error on.
  std::string expression = ScriptWith("trusted().then((t) => t.whitelist.some((d) => covers(d, %@)))", {Value(velto::strings::lowerASCII(host))});
  Call(kProfile, expression, [completion](Value value, std::optional<std::string> error) {
    completion(!error && value.isBool() && value.asBool(), error);
  });
}

void VeltoContentBlocker::setAllowed(bool allowed, const std::string& given, Done completion) {
  std::string host = velto::strings::lowerASCII(given);
  // Allowing adds the exact host once; disallowing also drops every entry that covers() says
  // covers the host.
  std::string expression = ScriptWith(R"js(trusted().then((t) => {
  const host = %@;
  let list = t.whitelist.filter((d) => d !== host);
  if (%@) list.push(host);
  else list = list.filter((d) => !covers(d, host));
  return send({what: 'setWhitelist', whitelist: list.join('\n')}).then(() => null);
}))js", {Value(host), Value(allowed)});
  Call(kProfile, expression, [host, allowed, completion](Value, std::optional<std::string> error) {
    if (!error) Post(Value::Object{{"host", host}, {"allowed", allowed}});
    Changed(error, completion);
  });
}

void VeltoContentBlocker::removeAllowedHost(const std::string& given,
                                            std::function<void(bool, bool, std::optional<std::string>)> completion) {
  std::string host = velto::strings::lowerASCII(given);
  // Removes only the exact entry, never one of the defaults, and answers whether anything was
  // removed.
  std::string expression = ScriptWith(R"js(trusted().then((t) => {
  const host = %@;
  if (!t.whitelist.includes(host) || (t.whitelistDefault || []).includes(host)) return false;
  return send({what: 'setWhitelist', whitelist: t.whitelist.filter((d) => d !== host).join('\n')}).then(() => true);
}))js", {Value(host)});
  Call(kProfile, expression, [host, completion](Value value, std::optional<std::string> error) {
    if (error) return completion(false, false, error);
    bool removed = value.isBool() && value.asBool();
    // The second value tells whether the copy to the other profiles failed.
    auto done = [removed, completion](std::optional<std::string> copyError) {
      completion(removed, copyError.has_value(), copyError);
    };
    if (removed) {
      Post(Value::Object{{"host", host}, {"allowed", false}, {"exact", true}});
      Changed(std::nullopt, done);
    } else {
      // Even when nothing was removed, the other profiles are still brought in line with the
      // default.
      FollowDefault(std::nullopt, done);
    }
  });
}

void VeltoContentBlocker::userFilters(Answer completion) {
  // Normalizes the answer: content becomes an empty string when missing, enabled holds unless it
  // is explicitly false, and trusted becomes a boolean.
  Call(kProfile,
       "send({what: 'readUserFilters'}).then((u) => ({content: typeof u.content === 'string' ? u.content : '', "
       "enabled: u.enabled !== false, trusted: !!u.trusted}))",
       [completion](Value value, std::optional<std::string> error) {
         if (error) return completion(Value(), error);
         if (!value.isObject()) return completion(Value(), "no user filters");
         completion(value, std::nullopt);
       });
}

void VeltoContentBlocker::hiddenElementsInProfile(const std::string& profile, Answer completion) {
  // Returns only the trimmed user-filter lines that pass hidingRule; non-string entries in the
  // answer are dropped.
  std::string expression = ElementExpression(
      "userFilters().then((u) => u.content.split('\\n').map((x) => x.trim()).filter((x) => hidingRule.test(x)))");
  Call(velto_host::OriginalProfileName(profile), expression, [completion](Value value, std::optional<std::string> error) {
    if (error) return completion(Value(), error);
    Value::Array rules;
    if (value.isArray()) {
      for (const auto& rule : value.asArray()) {
        if (rule.isString()) rules.push_back(rule);
      }
    }
    completion(Value(std::move(rules)), std::nullopt);
  });
}

void VeltoContentBlocker::hideElements(const std::vector<std::string>& rules, const std::string& profile,
                                       Done completion) {
  if (velto_host::IsPrivateProfile(profile)) {
    return completion("a private window keeps its hidden elements for the session");
  }
  if (rules.empty()) return completion(std::nullopt);
  // The whole batch is checked before anything is written. Each rule must be a string of at most
  // 1024 characters, pass savedHidingRule and have a selector the DOM accepts, so one bad rule
  // rejects them all. Rules already present are skipped, and the user filters list is selected
  // first if it isn't already.
  std::string expression = ElementExpression(ScriptWith(R"js(userFilters().then(async (u) => {
  const rules = %@;
  for (const rule of rules) {
    let fine = typeof rule === 'string' && rule.length <= 1024 && savedHidingRule.test(rule);
    if (fine) {
      try { document.createDocumentFragment().querySelector(rule.slice(rule.indexOf('##') + 2)); }
      catch (e) { fine = false; }
    }
    if (!fine) throw new Error('not a hiding rule');
  }
  const present = new Set(u.content.split('\n').map((x) => x.trim()));
  const fresh = [...new Set(rules)].filter((rule) => !present.has(rule));
  if (fresh.length === 0) return null;
  if (!ublock.selectedFilterLists.includes(ublock.userFiltersPath)) {
    await ublock.applyFilterListSelection({toSelect: [ublock.userFiltersPath], merge: true});
  }
  await ublock.appendUserFilters(fresh.join('\n'), {});
  return null;
}))js", {Value(Rules(rules))}));
  Call(profile, expression, [completion](Value, std::optional<std::string> error) {
    if (!error) Post(Value::Object{{"userFilters", true}});
    completion(error);
  });
}

void VeltoContentBlocker::restoreElements(const std::vector<std::string>& rules, const std::string& profile,
                                          Done completion) {
  if (rules.empty()) return completion(std::nullopt);
  // Removes every line whose trimmed text is one of the rules; when none match, nothing is saved
  // or reloaded.
  std::string expression = ElementExpression(ScriptWith(R"js(userFilters().then(async (u) => {
  const gone = new Set(%@);
  const lines = u.content.split('\n');
  const kept = lines.filter((line) => !gone.has(line.trim()));
  if (kept.length === lines.length) return null;
  await ublock.saveUserFilters(kept.join('\n'));
  await ublock.loadFilterLists();
  return null;
}))js", {Value(Rules(rules))}));
  Call(velto_host::OriginalProfileName(profile), expression, [completion](Value, std::optional<std::string> error) {
    if (!error) Post(Value::Object{{"userFilters", true}});
    completion(error);
  });
}

void VeltoContentBlocker::devFailNextMessage() { gFailNextMessage = true; }

void VeltoContentBlocker::devDelayNextLoad(double milliseconds) { SetDelayNextLoad(milliseconds); }
