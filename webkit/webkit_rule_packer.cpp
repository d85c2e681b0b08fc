/*
 * Turns shipped rule lines and the user's network rules into JSON list texts, and tracks a halving
 * search for the user rules that fail to compile. Each shipped line is a kind letter,
 * dot-separated numbers, a tab and the rule's JSON: 'p' lines join a numbered group, 'b' lines the
 * ordinary set, 'a' lines the exceptions and 'c' lines a separate run. Groups and the ordinary set
 * are packed by weight with every exception and kDocumentRule; separate rules are only cut into
 * runs.
 */
#include "webkit/webkit_rule_packer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <map>
#include <optional>

namespace {

using Rule = WebKitRulePacker::Rule;

// Lower priority comes first; at equal priority, plain rules precede exceptions, and input order
// breaks any remaining tie.
bool before(const Rule& a, const Rule& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  if (a.exception != b.exception) return !a.exception;
  return a.order < b.order;
}

// One leading '+' is allowed, but "+-5" is refused because from_chars would otherwise read the
// sign itself; empty or partly numeric pieces such as "12a" give nullopt.
std::optional<int64_t> number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '-') return std::nullopt;
  }
  if (piece.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// A prepacked line weighs as many actions as it has exact {"action": prefixes, with a minimum of
// 1; each search resumes past the previous match.
int64_t actionCount(std::string_view json) {
  int64_t count = 0;
  constexpr std::string_view kAction = "{\"action\":";
  for (size_t at = json.find(kAction); at != std::string_view::npos; at = json.find(kAction, at + kAction.size()))
    ++count;
  return std::max<int64_t>(count, 1);
}

std::string join(std::vector<Rule> rules, bool documentRule) {
  size_t size = 2 + (documentRule ? WebKitRulePacker::kDocumentRule.size() + 1 : 0);
  for (const auto& rule : rules) size += rule.json.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  bool first = true;
  for (const auto& rule : rules) {
    if (!first) out += ',';
    first = false;
    out.append(rule.json);
  }
  if (documentRule) {
    if (!first) out += ',';
    out.append(WebKitRulePacker::kDocumentRule);
  }
  out += ']';
  return out;
}

// Greedy: a chunk is emitted when the next rule would push it over budget, but a chunk is never
// empty, so a rule heavier than the budget forms a list alone. With a budget of 1000, weights 600
// then 500 give two lists.
void pack(std::vector<Rule> set, const std::vector<Rule>& exceptions, int64_t budget, std::vector<std::string>& out) {
  if (set.empty()) return;
  std::stable_sort(set.begin(), set.end(), before);
  auto emit = [&](std::vector<Rule>& chunk) {
    std::vector<Rule> all = chunk;
    all.insert(all.end(), exceptions.begin(), exceptions.end());
    // Exceptions are merged into each chunk and re-sorted, so at each priority they follow that
    // chunk's plain rules.
    std::stable_sort(all.begin(), all.end(), before);
    out.push_back(join(std::move(all), true));
    chunk.clear();
  };
  std::vector<Rule> chunk;
  int64_t weight = 0;
  for (const auto& rule : set) {
    if (!chunk.empty() && weight + rule.weight > budget) {
      emit(chunk);
      weight = 0;
    }
    chunk.push_back(rule);
    weight += rule.weight;
  }
  emit(chunk);
}

}  // namespace

std::vector<std::string> WebKitRulePacker::lists(const std::vector<std::string>& texts,
                                                 const std::vector<WebKitUserFilters::NetworkRule>& user) {
  std::map<int64_t, std::vector<Rule>> groups;
  std::vector<Rule> ordinary, exceptions;
  std::vector<std::string_view> separate;
  int64_t counter = 0;
  for (const auto& text : texts) {
    std::string_view rest = text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      size_t tab = line.find('\t');
      // Lines without a tab, or starting with one, are skipped before the counter moves, so order
      // counts only lines that got this far.
      if (tab == std::string_view::npos || tab == 0) continue;
      ++counter;
      char kind = line[0];
      std::string_view json = line.substr(tab + 1);
      std::vector<std::optional<int64_t>> numbers;
      // The text between the kind letter and the tab is split on dots, skipping empty pieces:
      // "p2.5.9" gives priority 2, group 5, order 9.
      std::string_view digits = line.substr(1, tab - 1);
      size_t start = 0;
      while (start <= digits.size()) {
        size_t dot = digits.find('.', start);
        if (dot == std::string_view::npos) dot = digits.size();
        if (dot > start) numbers.push_back(number(digits.substr(start, dot - start)));
        start = dot + 1;
      }
      int64_t priority = !numbers.empty() && numbers[0] ? *numbers[0] : 1;
      if (kind == 'p') {
        if (numbers.size() != 3 || !numbers[1] || !numbers[2]) continue;
        groups[*numbers[1]].push_back(Rule{priority, false, json, *numbers[2], actionCount(json)});
      } else if (kind == 'b') {
        ordinary.push_back(Rule{priority, false, json, counter, 1});
      } else if (kind == 'a') {
        exceptions.push_back(Rule{priority, true, json, counter, 1});
      } else if (kind == 'c') {
        separate.push_back(json);
      }
    }
  }
  int64_t i = 0;
  for (const auto& rule : user) {
    ++i;
    Rule packed{rule.priority, rule.exception, rule.json, counter + i, 1};
    (rule.exception ? exceptions : ordinary).push_back(packed);
  }
  int64_t exceptionWeight = 0;
  for (const auto& rule : exceptions) exceptionWeight += rule.weight;
  // The exceptions and the document rule ride in every list, so their weight comes off the cap:
  // 500 exception actions leave 139,499, and the budget never drops below 1000.
  int64_t budget = std::max<int64_t>(kListActions - exceptionWeight - 1, 1000);

  std::vector<std::string> out;
  // Lists go out as groups in ascending group number, then the ordinary set, then the separate
  // runs, which is the order they are compiled and applied.
  for (auto& [group, rules] : groups) pack(std::move(rules), exceptions, budget, out);
  pack(std::move(ordinary), exceptions, budget, out);
  for (size_t at = 0; at < separate.size(); at += kListActions) {
    size_t stop = std::min(separate.size(), at + static_cast<size_t>(kListActions));
    std::vector<Rule> run;
    for (size_t k = at; k < stop; ++k) run.push_back(Rule{1, false, separate[k], 0, 1});
    out.push_back(join(std::move(run), false));
  }
  return out;
}

std::string WebKitRulePacker::list(const WebKitUserFilters::NetworkRule* first, const WebKitUserFilters::NetworkRule* last) {
  std::string out = "[";
  for (auto* rule = first; rule != last; ++rule) {
    if (rule != first) out += ',';
    out += rule->json;
  }
  return out + "]";
}

// For n = 5 the bit width is 3, giving 25 attempts; n ≤ 0 leaves nothing pending and a limit of 1.
WebKitRuleBisect WebKitRuleBisect::over(int64_t n) {
  WebKitRuleBisect out;
  if (n > 0) out.pending.push_back(Range{0, n});
  int64_t bits = n > 0 ? static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(n))) : 0;
  out.limit = 8 * bits + 1;
  return out;
}

// A range that is not pending (searched newest first) is ignored and not counted. A failing range
// is halved with its upper half pushed first, so [0,5) leaves [0,2) to be tried next, then [2,5).
void WebKitRuleBisect::record(Range range, bool compiled) {
  auto found = std::find(pending.rbegin(), pending.rend(), range);
  if (found == pending.rend()) return;
  ++attempts;
  pending.erase(std::next(found).base());
  if (compiled) return;
  if (range.upper - range.lower == 1) {
    bad.push_back(range.lower);
    return;
  }
  int64_t middle = range.lower + (range.upper - range.lower) / 2;
  pending.push_back(Range{middle, range.upper});
  pending.push_back(Range{range.lower, middle});
}

std::vector<int64_t> WebKitRuleBisect::rejected() const {
  // Indices in ranges still pending count as rejected along with the bad ones; sorting and unique
  // merge any overlap.
  std::vector<int64_t> out = bad;
  for (const auto& range : pending)
    for (int64_t i = range.lower; i < range.upper; ++i) out.push_back(i);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}
