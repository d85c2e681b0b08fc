/*
 * Decides whether a navigation to a URL is blocked, using strict rules parsed from JSON and host
 * lists. load reads each name's .hosts and .strict files, and addRules parses rule objects and
 * keeps every rule sorted by descending priority. blocks walks the rules in order: the first
 * applicable rule of each kind records its priority, and once both kinds have applied, the higher
 * priority wins and a tie goes to allow. The host lists decide only when no rule applies; a host
 * matches when it or any parent domain is listed.
 */
#include "webkit/webkit_strict_block.h"

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/url.h"
#include "webkit/webkit_blocker_files.h"
#include "webkit/webkit_user_filters.h"

using velto::Value;

namespace {

// A missing value, or one that isn't a list of strings, gives an empty set. The test rule with
// "d":["a.test",1] shows such a rule matching every host.
std::set<std::string> stringSet(const Value* value) {
  auto strings = WebKitUserFilters::stringsOf(value);
  if (!strings) return {};
  return std::set<std::string>(strings->begin(), strings->end());
}

// Checks the host, then each parent domain, and is true when any of them is in the set.
bool walkMeets(std::string_view host, const std::set<std::string>& set) {
  return WebKitHostList::walk(host, [&](std::string_view candidate) { return set.count(std::string(candidate)) > 0; });
}

// Every non-empty condition must hold, and an empty set places no constraint. A rule that needs
// initiators fails when there is no initiator, while an excluded-initiator rule still applies when
// there is none.
bool applies(const WebKitStrictRule& rule, std::string_view host, const std::optional<std::string>& initiator,
             std::string_view url) {
  if (!rule.hosts.empty() && !walkMeets(host, rule.hosts)) return false;
  if (!rule.excludedHosts.empty() && walkMeets(host, rule.excludedHosts)) return false;
  if (!rule.initiators.empty() && (!initiator || !walkMeets(*initiator, rule.initiators))) return false;
  if (!rule.excludedInitiators.empty() && initiator && walkMeets(*initiator, rule.excludedInitiators)) return false;
  if (rule.pattern && !rule.pattern->find(url)) return false;
  return true;
}

}  // namespace

std::optional<WebKitStrictRule> WebKitStrictRule::fromJSON(const Value& object) {
  WebKitStrictRule rule;
  const Value* kind = object.find("k");
  // A missing or unknown "k" makes an allow rule.
  rule.block = kind && kind->isString() && kind->asString() == "block";
  // A missing or non-integer "p" keeps the default priority 1.
  if (const Value* p = object.find("p"); p && p->isInt()) rule.priority = p->asInt();
  rule.hosts = stringSet(object.find("d"));
  rule.excludedHosts = stringSet(object.find("xd"));
  rule.initiators = stringSet(object.find("i"));
  rule.excludedInitiators = stringSet(object.find("xi"));
  if (const Value* re = object.find("re"); re && re->isString()) {
    const Value* cs = object.find("cs");
    bool caseSensitive = cs && cs->isBool() && cs->asBool();
    // Matching ignores case unless "cs" is true, as the tests show with "Tracker" and "tracker".
    rule.pattern = WebKitBlockerRegex::compile(re->asString(), !caseSensitive);
    // A pattern that fails to compile drops the whole rule, so it cannot act as a rule without a
    // pattern that matches every URL.
    if (!rule.pattern) return std::nullopt;
  }
  return rule;
}

const WebKitStrictBlock& WebKitStrictBlock::empty() {
  static const WebKitStrictBlock none;
  return none;
}

void WebKitStrictBlock::addRules(std::string_view json) {
  auto parsed = velto::parseJSON(json);
  if (!parsed.ok() || !parsed->isArray()) return;
  // One element that isn't an object rejects the whole document, and none of its rules are added.
  for (const auto& item : parsed->asArray())
    if (!item.isObject()) return;
  for (const auto& item : parsed->asArray())
    if (auto rule = WebKitStrictRule::fromJSON(item)) rules.push_back(std::move(*rule));
  // The whole list is sorted again, so rules from several files interleave by priority; the stable
  // sort keeps rules added earlier first among equal priorities.
  std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.priority > b.priority; });
}

WebKitStrictBlock WebKitStrictBlock::load(const std::vector<std::string>& names, const std::string& folder) {
  WebKitStrictBlock out;
  for (const auto& name : names) {
    auto hosts = WebKitBlockerFiles::read(velto::files::joinPath(folder, name + ".hosts"));
    if (hosts && !hosts->empty()) {
      auto list = std::make_shared<const WebKitHostList>(std::move(*hosts));
      // Only lists with at least one entry are kept.
      if (list->count()) out.hostLists.push_back(std::move(list));
    }
    // A .strict file that is missing or can't be read as a deflated file adds no rules.
    if (auto strict = WebKitBlockerFiles::read(velto::files::joinPath(folder, name + ".strict"))) out.addRules(*strict);
  }
  return out;
}

bool WebKitStrictBlock::blocks(std::string_view url, const std::optional<std::string>& initiator) const {
  auto parsed = velto::url::parse(url);
  // Only http and https URLs can be blocked; unparsable URLs and other schemes never are.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  std::string host = parsed->host;  // already lower case
  if (host.empty()) return false;
  std::optional<int64_t> blockPriority, allowPriority;
  for (const auto& rule : rules) {
    // Priorities only fall along the sorted list, so later rules of a kind that already applied
    // cannot change the result.
    if (rule.block ? blockPriority.has_value() : allowPriority.has_value()) continue;
    if (!applies(rule, host, initiator, url)) continue;
    if (rule.block) {
      if (allowPriority) return *allowPriority < rule.priority;
      blockPriority = rule.priority;
    } else {
      // For example, with rules [block p=5, allow p=5], block applies first and allow then returns
      // 5 < 5, which is false: ties are allowed.
      if (blockPriority) return rule.priority < *blockPriority;
      allowPriority = rule.priority;
    }
  }
  // Only one kind of rule applied, so that kind decides.
  if (blockPriority) return true;
  if (allowPriority) return false;
  // The host lists are reached only when no rule applied, so an applicable allow rule keeps a
  // listed host open.
  return WebKitHostList::walk(host, [&](std::string_view candidate) {
    for (const auto& list : hostLists)
      if (list->contains(candidate)) return true;
    return false;
  });
}

// Adds up the entries of every list; a host listed in two lists is counted twice.
size_t WebKitStrictBlock::hostCount() const {
  size_t total = 0;
  for (const auto& list : hostLists) total += list->count();
  return total;
}

bool WebKitStrictBlock::covered(std::string_view host, const std::set<std::string, std::less<>>& set) {
  return WebKitHostList::walk(host, [&](std::string_view candidate) { return set.find(candidate) != set.end(); });
}
