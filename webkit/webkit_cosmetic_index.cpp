/*
 * Builds an index of hiding selectors from each ruleset's ".cosmetic" JSON and answers which
 * selectors apply to a page. load reads one file per ruleset id and turns it into a Part through
 * partFromJSON. A Part holds hide and unhide maps keyed by hostname or entity, plus compiled host
 * regexes. lookup merges every Part with the user's Part, removes unhidden selectors and sorts the
 * rest into CSS and procedural lists. The file also builds WebKitScriptletSources, wrapping each
 * world's scriptlet files between that world's begin and end files.
 */
#include "webkit/webkit_cosmetic_index.h"

#include <set>

#include "base/files.h"
#include "base/json.h"
#include "webkit/webkit_blocker_files.h"
#include "webkit/webkit_scriptlet_sources.h"

using velto::Value;

namespace {

// All or nothing: a missing or non-object value gives an empty map, and one non-array list or one
// non-string selector empties the whole map, not just its own key.
WebKitUserFilters::SelectorMap selectorMap(const Value* value) {
  WebKitUserFilters::SelectorMap out;
  if (!value || !value->isObject()) return out;
  for (const auto& [key, list] : value->asObject()) {
    if (!list.isArray()) return {};
    std::vector<std::string> selectors;
    for (const auto& item : list.asArray()) {
      if (!item.isString()) return {};
      selectors.push_back(item.asString());
    }
    out[key] = std::move(selectors);
  }
  return out;
}

}  // namespace

// One shared instance with no parts, built on first use.
const WebKitCosmeticIndex& WebKitCosmeticIndex::empty() {
  static const WebKitCosmeticIndex none;
  return none;
}

// Text that does not parse, or is not an object, gives none. Otherwise hide and unhide each follow
// selectorMap's all-or-nothing rule.
std::optional<WebKitCosmeticIndex::Part> WebKitCosmeticIndex::partFromJSON(std::string_view json) {
  auto parsed = velto::parseJSON(json);
  if (!parsed.ok() || !parsed->isObject()) return std::nullopt;
  Part part;
  part.hide = selectorMap(parsed->find("hide"));
  part.unhide = selectorMap(parsed->find("unhide"));
  const Value* regexes = parsed->find("regexes");
  if (regexes && regexes->isArray()) {
    // Each regex entry must be [needle, regex source, [selectors]]. A malformed entry, any
    // non-string selector, or a source that fails to compile skips only that entry.
    for (const auto& entry : regexes->asArray()) {
      if (!entry.isArray() || entry.asArray().size() != 3) continue;
      const auto& items = entry.asArray();
      if (!items[0].isString() || !items[1].isString() || !items[2].isArray()) continue;
      std::vector<std::string> selectors;
      bool strings = true;
      for (const auto& item : items[2].asArray()) {
        if (!item.isString()) strings = false;
        else selectors.push_back(item.asString());
      }
      if (!strings) continue;
      auto pattern = WebKitBlockerRegex::compile(items[1].asString(), false);
      if (!pattern) continue;
      part.patterns.push_back(HostPattern{items[0].asString(), std::move(pattern), std::move(selectors)});
    }
  }
  return part;
}

// Parts follow the order of ids. A file that cannot be read, or whose text is not a JSON object,
// is left out without any error.
WebKitCosmeticIndex WebKitCosmeticIndex::load(const std::vector<std::string>& ids, const std::string& folder) {
  WebKitCosmeticIndex out;
  for (const auto& id : ids) {
    auto text = WebKitBlockerFiles::readText(velto::files::joinPath(folder, id + ".cosmetic"));
    if (!text) continue;
    if (auto part = partFromJSON(*text)) out.parts.push_back(std::move(*part));
  }
  return out;
}

// The user's Part is appended last, so its unhide entries can cancel selectors from any ruleset,
// and its hide entries are filtered the same way.
WebKitCosmeticIndex::Found WebKitCosmeticIndex::lookup(const std::vector<std::string>& hostnames,
                                                       const std::vector<std::string>& entities,
                                                       const Part& user) const {
  std::vector<const Part*> all;
  for (const auto& part : parts) all.push_back(&part);
  all.push_back(&user);
  std::set<std::string> hide, unhide;
  auto take = [](const WebKitUserFilters::SelectorMap& map, const std::string& key, std::set<std::string>& into) {
    auto found = map.find(key);
    if (found != map.end()) into.insert(found->second.begin(), found->second.end());
  };
  for (const Part* part : all) {
    // Both hostnames and entities are looked up as keys in every Part's hide and unhide maps.
    for (const auto* keys : {&hostnames, &entities}) {
      for (const auto& key : *keys) {
        take(part->hide, key, hide);
        take(part->unhide, key, unhide);
      }
    }
    // Regex patterns are tested only against the first hostname, so with no hostnames the patterns
    // are skipped.
    if (hostnames.empty()) continue;
    for (const auto& pattern : part->patterns) {
      // The plain substring needle is checked first, and the regex runs only when it is present.
      if (hostnames.front().find(pattern.needle) == std::string::npos) continue;
      if (pattern.pattern->find(hostnames.front())) hide.insert(pattern.selectors.begin(), pattern.selectors.end());
    }
  }
  // The std::set has already removed duplicates and sorted the selectors. For example, hide
  // {".ad", "{...}"} with unhide {".ad"} leaves only "{...}", which goes to procedural because it
  // starts with "{".
  Found out;
  for (const auto& selector : hide) {
    if (unhide.count(selector)) continue;
    (selector.rfind("{", 0) == 0 ? out.procedural : out.css).push_back(selector);
  }
  return out;
}

// Counts the hide lists and regex selectors across the loaded parts only. Unhide lists and the
// user's filters are not counted, and a selector listed twice counts twice.
size_t WebKitCosmeticIndex::selectorCount() const {
  size_t count = 0;
  for (const auto& part : parts) {
    for (const auto& [key, selectors] : part.hide) count += selectors.size();
    for (const auto& pattern : part.patterns) count += pattern.selectors.size();
  }
  return count;
}

std::optional<WebKitScriptletSources> WebKitScriptletSources::load(
    const std::vector<std::string>& ids, const std::map<std::string, std::vector<std::string>>& worlds,
    const std::string& secret, const std::string& folder) {
  // An empty secret yields no sources at all.
  if (secret.empty()) return std::nullopt;
  auto file = [&](const std::string& path) { return WebKitBlockerFiles::readText(velto::files::joinPath(folder, path)); };
  // For each id in order whose worlds entry names this world, reads scriptlets/<world>/<id>.js. If
  // no file loads, or the world's begin or end file is missing, the world gets empty text.
  auto bundle = [&](const std::string& world) -> std::string {
    std::vector<std::string> loaded;
    for (const auto& id : ids) {
      auto listed = worlds.find(id);
      if (listed == worlds.end()) continue;
      bool wants = false;
      for (const auto& name : listed->second) wants = wants || name == world;
      if (!wants) continue;
      if (auto text = file("scriptlets/" + world + "/" + id + ".js")) loaded.push_back(std::move(*text));
    }
    if (loaded.empty()) return "";
    auto begin = file("scriptlets/" + world + "/scriptlet-begin.js");
    auto end = file("scriptlets/" + world + "/scriptlet-end.js");
    if (!begin || !end) return "";
    // The output is the begin file, a gate marker comment, each scriptlet, and the end file,
    // joined by newlines.
    std::string out = *begin + "\n/*velto-content-blocker-gate*/";
    for (const auto& text : loaded) out += "\n" + text;
    return out + "\n" + *end;
  };
  WebKitScriptletSources out;
  out.main = bundle("main");
  out.isolated = bundle("isolated");
  out.secret = secret;
  // A missing procedural API file leaves empty text rather than failing the load.
  out.procedural = file("scripting/css-procedural-api.js").value_or("");
  return out;
}
