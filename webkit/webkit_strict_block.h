// Strict blocking: whether a whole document is refused before it loads, from the shipped sorted
// host lists (a host blocks itself and its subdomains) and strict rules (block or allow by host,
// by the host of the frame that started the navigation, by a regular expression over the URL, and
// by priority). An immutable value once loaded; may be asked from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "webkit/webkit_blocker_regex.h"
#include "webkit/webkit_host_list.h"

namespace velto {
class Value;
}

struct WebKitStrictRule {
  bool block = false;
  int64_t priority = 1;
  std::shared_ptr<const WebKitBlockerRegex> pattern;
  std::set<std::string> hosts;
  std::set<std::string> excludedHosts;
  std::set<std::string> initiators;
  std::set<std::string> excludedInitiators;

  // None when "re" doesn't compile.
  static std::optional<WebKitStrictRule> fromJSON(const velto::Value& object);
};

struct WebKitStrictBlock {
  std::vector<std::shared_ptr<const WebKitHostList>> hostLists;
  std::vector<WebKitStrictRule> rules;  // highest priority first

  static const WebKitStrictBlock& empty();
  // "<name>.hosts" and "<name>.strict" of each name in `folder`; what can't be read is left out.
  static WebKitStrictBlock load(const std::vector<std::string>& names, const std::string& folder);
  // Adds the rules of one ".strict" document (a JSON array of rule objects) and sorts again.
  void addRules(std::string_view json);
  bool blocks(std::string_view url, const std::optional<std::string>& initiator) const;
  size_t hostCount() const;
  // The host or one of its parent domains is in the set.
  static bool covered(std::string_view host, const std::set<std::string, std::less<>>& set);
};
