// The user's own filter list as the WebKit side uses it: content-rule objects for requests,
// per-site selectors to hide or unhide (plain CSS, or a procedural selector's JSON), and hosts whose
// documents are blocked or let through whole. Parsing never fails: each line is a comment, taken,
// or counted as refused. Pure; callable on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

struct WebKitUserFilters {
  struct NetworkRule {
    int64_t priority = 10;  // 10 block, 30 exception, 40 important block
    bool exception = false;
    std::string json;       // one content-rule object
    bool operator==(const NetworkRule&) const = default;
  };

  using SelectorMap = std::map<std::string, std::vector<std::string>>;

  std::string digest;  // 16 hex digits of the text, empty for `none`
  std::vector<NetworkRule> network;
  SelectorMap hide;    // domain key → selectors (sorted, no duplicates)
  SelectorMap unhide;
  std::vector<std::string> strictHosts;
  std::vector<std::string> strictAllowHosts;
  int64_t accepted = 0;
  int64_t rejected = 0;

  bool operator==(const WebKitUserFilters&) const = default;

  static const WebKitUserFilters& none();
  static WebKitUserFilters parse(std::string_view text);
  static std::string digestOf(std::string_view text);

  // The JSON form kept in "user-filters.json"; reading needs every key with its type.
  velto::Value toJSON() const;
  static std::optional<WebKitUserFilters> fromJSON(const velto::Value& value);
  // A JSON list of texts, none when it is no list or holds anything else.
  static std::optional<std::vector<std::string>> stringsOf(const velto::Value* value);
  // The texts as a JSON list.
  static velto::Value stringArray(const std::vector<std::string>& items);

  // Network lines (webkit_user_filters.cpp).
  static std::optional<std::vector<NetworkRule>> networkLine(std::string_view line, std::set<std::string>& strict,
                                                         std::set<std::string>& strictAllow);
  static std::vector<std::string> urlFilterPatterns(std::string_view pattern);
  static std::optional<std::string> pureHost(std::string_view pattern);
  static bool domainsHaveEntities(const std::vector<std::string>& domains);

  // Cosmetic lines and procedural selectors (webkit_user_filters_cosmetic.cpp).
  struct Cosmetic {
    std::vector<std::string> domains;
    bool exception = false;
    std::string selector;
    bool valid = true;
  };
  struct Operator {
    std::string name;
    std::string argument;
    size_t start = 0;  // the ":"
    size_t end = 0;    // just after the ")"
  };
  static std::optional<Cosmetic> cosmeticParts(std::string_view line);
  static bool isProcedural(std::string_view selector);
  static std::optional<std::string> proceduralJSON(std::string_view selector);
  static std::optional<Operator> nextOperator(std::string_view text);
  static std::optional<size_t> matchingParen(std::string_view text, size_t from);
  static bool isSafeStyle(std::string_view text);
};
