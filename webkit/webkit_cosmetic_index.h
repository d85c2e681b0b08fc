// The hiding selectors shipped with the rulesets, one part per ruleset, and the lookup that picks
// a page's selectors from them and from the user's own cosmetic filters. A procedural selector is
// its JSON text (it begins with "{"); any other selector is plain CSS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "webkit/webkit_blocker_regex.h"
#include "webkit/webkit_user_filters.h"

struct WebKitCosmeticIndex {
  struct HostPattern {
    std::string needle;
    std::shared_ptr<const WebKitBlockerRegex> pattern;
    std::vector<std::string> selectors;
  };
  struct Part {
    WebKitUserFilters::SelectorMap hide;
    WebKitUserFilters::SelectorMap unhide;
    std::vector<HostPattern> patterns;
  };
  struct Found {
    std::vector<std::string> css;
    std::vector<std::string> procedural;
  };

  std::vector<Part> parts;

  static const WebKitCosmeticIndex& empty();
  // "<id>.cosmetic" of each id in `folder`; an unreadable file leaves its ruleset out.
  static WebKitCosmeticIndex load(const std::vector<std::string>& ids, const std::string& folder);
  // One part from the JSON text of a ".cosmetic" file; none when it isn't an object.
  static std::optional<Part> partFromJSON(std::string_view json);
  Found lookup(const std::vector<std::string>& hostnames, const std::vector<std::string>& entities,
               const Part& user) const;
  size_t selectorCount() const;
};
