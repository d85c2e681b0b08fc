// Packing the shipped rule texts and the user's network rules into the JSON texts of WebKit
// content-rule lists: ordered by priority, split so no list carries more than 140,000 rule
// actions, every exception rule repeated in each list, which ends with a rule that keeps the
// top-level document itself unblocked. Pure; runs on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webkit/webkit_user_filters.h"

struct WebKitRulePacker {
  static constexpr int64_t kListActions = 140000;
  static constexpr std::string_view kDocumentRule =
      R"({"action":{"type":"ignore-previous-rules"},"trigger":{"load-context":["top-frame"],"resource-type":["document"],"url-filter":".*"}})";

  struct Rule {
    int64_t priority = 1;
    bool exception = false;
    std::string_view json;  // a view into the text it came from
    int64_t order = 0;
    int64_t weight = 1;
  };

  // The list texts in the order they are compiled and applied.
  static std::vector<std::string> lists(const std::vector<std::string>& texts,
                                        const std::vector<WebKitUserFilters::NetworkRule>& user);
  // "[" + the rules' JSON joined with "," + "]", nothing added.
  static std::string list(const WebKitUserFilters::NetworkRule* first, const WebKitUserFilters::NetworkRule* last);
};

// The state of one search for the user rules WebKit refuses: ranges still to try (a stack, the
// last tried next) and the rules found bad.
struct WebKitRuleBisect {
  struct Range {
    int64_t lower = 0;
    int64_t upper = 0;  // exclusive
    bool operator==(const Range&) const = default;
  };
  std::vector<Range> pending;
  std::vector<int64_t> bad;
  int64_t attempts = 0;
  int64_t limit = 0;

  // Over n rules, allowed 8 × (bit length of n) + 1 attempts.
  static WebKitRuleBisect over(int64_t n);
  void record(Range range, bool compiled);
  // Bad ones and every index still pending, ascending.
  std::vector<int64_t> rejected() const;
};
