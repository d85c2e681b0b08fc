/*
 * Turns the windows Dia reports into one tab list per Dia profile. `build` orders the windows by
 * their index and merges each profile's tabs across all windows under an "index:name" key. Tabs
 * that fail the web check or have no usable key are counted as skipped. Repeats within a profile
 * are counted as duplicates, and a pinned copy replaces an unpinned one. Profiles left with no
 * tabs are dropped and the rest are ordered by index; `read` only feeds a source's windows to
 * `build`, and `toJSON` writes the result out.
 */
#include "import/dia/dia_tabs_import.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/strings.h"
#include "base/url.h"
#include "import/json_fields.h"

namespace velto_import {

using velto::Value;

// The key is rebuilt from the parsed parts, so spellings that parse alike compare equal; user,
// password and port are kept, so "u@host" and "host" stay distinct pages.
std::optional<std::string> DiaTabsImport::dedupeKey(const std::string& address) {
  auto u = velto::url::parse(address);
  // A missing scheme or host yields no key, which `build` counts as skipped.
  if (!u || u->scheme.empty() || u->host.empty()) return std::nullopt;
  std::string key = u->scheme + ":";
  if (u->hasAuthority) {
    key += "//";
    if (u->user) key += *u->user + (u->password ? ":" + *u->password : "") + "@";
    key += u->host;
    if (u->port) key += ":" + std::to_string(*u->port);
  }
  key += u->path.empty() ? "/" : u->path;
  // A present but empty query still writes "?", so ".../a?" and ".../a" are different pages.
  if (u->query) key += "?" + *u->query;
  // Only an empty fragment is dropped; "#top" stays part of the key.
  if (u->fragment && !u->fragment->empty()) key += "#" + *u->fragment;
  return key;
}

DiaTabsResult DiaTabsImport::build(const std::vector<DiaScript::Window>& given) {
  struct Accumulator {
    std::string name;
    int64_t index = 0;
    std::vector<ImportedTab> pinned, tabs;
    std::set<std::string> pinnedKeys, tabKeys;
  };
  std::vector<const DiaScript::Window*> windows;
  for (const auto& w : given) windows.push_back(&w);
  // The sort is stable, so windows with equal indexes keep Dia's order; a tab's windowIndex is its
  // window's position after this sort, not Dia's index value.
  std::stable_sort(windows.begin(), windows.end(), [](auto* a, auto* b) { return a->index < b->index; });

  DiaTabsResult result;
  // Counts every given window, including ones with no profiles or no usable tabs.
  result.windowCount = static_cast<int64_t>(given.size());
  std::vector<std::string> order;
  std::map<std::string, Accumulator> profiles;
  for (size_t w = 0; w < windows.size(); ++w) {
    for (const auto& profile : windows[w]->profiles) {
      // The same profile seen in several windows, for example "1:Work", gathers into one
      // accumulator; `order` remembers first appearance.
      std::string key = std::to_string(profile.index) + ":" + profile.name;
      auto [it, fresh] = profiles.try_emplace(key);
      if (fresh) {
        order.push_back(key);
        it->second.name = profile.name;
        it->second.index = profile.index;
      }
      Accumulator& a = it->second;
      for (const auto& tab : profile.tabs) {
        // A tab with no URL becomes the empty string and is judged like any other.
        std::string url = velto::strings::trim(tab.url.value_or(""), " \t\n\r\v\f");
        if (!isWebURL(url)) {
          ++result.skipped;
          continue;
        }
        auto dedupe = dedupeKey(url);
        if (!dedupe) {
          ++result.skipped;
          continue;
        }
        ImportedTab t;
        t.url = url;
        t.title = tab.title;
        t.pinned = tab.isPinned;
        t.active = tab.isFocused;
        t.windowIndex = static_cast<int64_t>(w);
        if (tab.isPinned) {
          if (!a.pinnedKeys.insert(*dedupe).second) {
            ++result.duplicates;
            continue;
          }
          a.pinned.push_back(std::move(t));
          // The page was already kept unpinned: that copy is removed and counted as the duplicate,
          // so the page ends up only in pinned. `erase_if` recomputes each remaining tab's key to
          // find it.
          if (a.tabKeys.erase(*dedupe)) {
            std::erase_if(a.tabs, [&](const ImportedTab& x) { return dedupeKey(x.url) == dedupe; });
            ++result.duplicates;
          }
        } else if (a.pinnedKeys.count(*dedupe) || !a.tabKeys.insert(*dedupe).second) {
          ++result.duplicates;
        } else {
          a.tabs.push_back(std::move(t));
        }
      }
    }
  }
  for (const auto& key : order) {
    Accumulator& a = profiles[key];
    // A profile whose every tab was skipped or repeated is left out of the result.
    if (a.pinned.empty() && a.tabs.empty()) continue;
    result.profiles.push_back({key, a.name.empty() ? "Profile " + std::to_string(a.index) : a.name, a.index,
                               std::move(a.pinned), std::move(a.tabs)});
  }
  // Ties on index keep first-appearance order from `order`.
  std::stable_sort(result.profiles.begin(), result.profiles.end(), [](auto& x, auto& y) { return x.index < y.index; });
  return result;
}

DiaTabsResult DiaTabsImport::read(DiaScriptingSource& source) { return build(source.windows()); }

Value DiaTabsResult::toJSON() const {
  using velto_import::toJSON;
  Value::Array list;
  for (const auto& p : profiles) {
    Value::Object o;
    json::put(o, "id", Value(p.id));
    json::put(o, "name", Value(p.name));
    json::put(o, "index", Value(p.index));
    json::put(o, "pinned", toJSON(p.pinned));
    json::put(o, "tabs", toJSON(p.tabs));
    list.push_back(Value(std::move(o)));
  }
  Value::Object o;
  json::put(o, "profiles", Value(std::move(list)));
  json::put(o, "windowCount", Value(windowCount));
  json::put(o, "skipped", Value(skipped));
  json::put(o, "duplicates", Value(duplicates));
  json::put(o, "favicons", toJSON(favicons));
  return Value(std::move(o));
}

}  // namespace velto_import
