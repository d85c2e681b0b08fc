/*
 * Checks, through the packer's public entry points, how rule text is turned into JSON lists and
 * how a bisection over rules finds the refused ones. Each input line is a prefix, a tab and rule
 * JSON. The tests pin down several expectations: groups come before ordinary rules and separate
 * rules; exception and user rules are spread over lists; and every ordinary list ends with the
 * document rule. The bisection tests drive `pending`, `record` and `rejected` by hand, the way a
 * caller feeding compile results would.
 */
#include "webkit/webkit_rule_packer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using ::testing::ElementsAre;
using Packer = WebKitRulePacker;

// Builds a minimal block rule whose url-filter is `name`, so each rule can be told apart by that
// filter after packing.
std::string rule(const std::string& name) { return R"({"action":{"type":"block"},"trigger":{"url-filter":")" + name + "\"}}"; }
std::string doc() { return std::string(Packer::kDocumentRule); }

// The url-filter names of a packed list, in order ("DOC" for the document rule).
std::vector<std::string> names(const std::string& list) {
  // A list that fails to parse yields a single marker entry, so a comparison with ElementsAre
  // fails visibly instead of crashing on a bad array.
  auto parsed = velto::parseJSON(list);
  std::vector<std::string> out;
  if (!parsed.ok()) return {"<not JSON>"};
  for (const auto& item : parsed->asArray()) {
    std::string filter = item["trigger"]["url-filter"].asString();
    // The document rule is recognised by its shape (filter ".*", action "ignore-previous-rules", a
    // load-context trigger), not by exact text, so only its position is checked here.
    out.push_back(filter == ".*" && item["action"]["type"].asString() == "ignore-previous-rules" &&
                          item["trigger"].find("load-context")
                      ? "DOC"
                      : filter);
  }
  return out;
}

TEST(WebKitRulePacker, NothingToPackGivesNoLists) {
  // Neither no text nor text holding only an exception rule produces a list; a list made only of
  // extras would be useless.
  EXPECT_THAT(Packer::lists({}, {}), ::testing::IsEmpty());
  EXPECT_THAT(Packer::lists({"a5\t" + rule("x")}, {}), ::testing::IsEmpty());
  EXPECT_EQ(Packer::kDocumentRule.size(), 131u);
}

// The expectations show the ordering: groups by their second number (2 before 7), then the
// ordinary list, then "c" rules alone and without extras. The lines "p1.2" (too few numbers), "x"
// (unknown prefix) and the line with no tab contribute nothing.
TEST(WebKitRulePacker, GroupsComeFirstInOrderThenOrdinaryRulesThenSeparateOnes) {
  std::string text = "p1.7.50\t" + rule("g7") + "\n" +
                     "p1.2.40\t" + rule("g2a") + "," + rule("g2b") + "," + rule("g2c") + "\n" +
                     "c\t" + rule("sep") + "\n" +
                     "b20\t" + rule("late") + "\n" +
                     "b\t" + rule("early") + "\n" +
                     "a20\t" + rule("except") + "\n" +
                     "p1.2\t" + rule("dropped") + "\n" +
                     "x\t" + rule("unknown") + "\n" +
                     "no tab line\n\n";
  // A user rule at priority 10 that is not an exception, expected between "early" (priority 1) and
  // "late" (priority 20).
  WebKitUserFilters::NetworkRule user{10, false, rule("user")};
  auto lists = Packer::lists({text}, {user});
  ASSERT_EQ(lists.size(), 4u);
  // Each group list also carries the exception "except" and the document rule, as the ordinary
  // list does.
  EXPECT_THAT(names(lists[0]), ElementsAre("g2a", "g2b", "g2c", "except", "DOC"));
  EXPECT_THAT(names(lists[1]), ElementsAre("g7", "except", "DOC"));
  EXPECT_THAT(names(lists[2]), ElementsAre("early", "user", "late", "except", "DOC"));
  // The separate rule's list is the rule text in brackets alone, with no exception and no document
  // rule.
  EXPECT_EQ(lists[3], "[" + rule("sep") + "]");
}

TEST(WebKitRulePacker, TiesGoOrdinaryBeforeExceptionThenByOrder) {
  auto lists = Packer::lists({"a5\t" + rule("e1") + "\nb5\t" + rule("o2") + "\nb5\t" + rule("o1") + "\n"}, {});
  ASSERT_EQ(lists.size(), 1u);
  // Within priority 5, ordinary rules come first in input order ("o2" before "o1"), then the
  // exception.
  EXPECT_THAT(names(lists[0]), ElementsAre("o2", "o1", "e1", "DOC"));
}

TEST(WebKitRulePacker, PrioritiesFromNumberPieces) {
  // "b" without numbers, "b" whose first piece isn't a number: priority 1, before priority 2.
  auto lists = Packer::lists({"b2\t" + rule("two") + "\nbx.5\t" + rule("bad") + "\nb\t" + rule("none") + "\n"}, {});
  // "bad" and "none" both sort at priority 1 and keep their input order; "two" follows at priority
  // 2.
  EXPECT_THAT(names(lists[0]), ElementsAre("bad", "none", "two", "DOC"));
}

TEST(WebKitRulePacker, ListsAreSplitWithinTheBudget) {
  struct Case {
    int ordinary;
    int exceptions;
    int exceptionWeight;  // above 1: that many exception rules
    std::vector<size_t> ordinaryPerList;
  };
  // In the first two cases a list is 140000 entries: 139999 ordinary + 1 document rule, or 139899
  // + 100 exceptions + 1. 300000 ordinary then split as 139899, 139899 and 300000 − 279798 =
  // 20202. The third case repeats 139500 exceptions with 1000, 1000 and 500 ordinary rules.
  const Case cases[] = {
      {200000, 0, 1, {139999, 60001}},
      {300000, 100, 1, {139899, 139899, 20202}},
      {2500, 1, 139500, {1000, 1000, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ordinary);
    std::string text;
    for (int i = 0; i < c.ordinary; ++i) text += "b10\t{\"o\":1}\n";
    // Exception rules weigh 1 each: `exceptionWeight` of them, or `exceptions` when that is more.
    std::vector<WebKitUserFilters::NetworkRule> user(static_cast<size_t>(std::max(c.exceptions, c.exceptionWeight > 1 ? c.exceptionWeight : 0)),
                                                     {30, true, "{\"e\":1}"});
    auto lists = Packer::lists({text}, user);
    ASSERT_EQ(lists.size(), c.ordinaryPerList.size());
    size_t exceptionCount = user.size();
    for (size_t i = 0; i < lists.size(); ++i) {
      const std::string& list = lists[i];
      size_t ordinary = 0, exceptions = 0, at = 0;
      while ((at = list.find("{\"o\":1}", at)) != std::string::npos) ++ordinary, ++at;
      at = 0;
      while ((at = list.find("{\"e\":1}", at)) != std::string::npos) ++exceptions, ++at;
      EXPECT_EQ(ordinary, c.ordinaryPerList[i]) << "list " << i;
      // Every list must hold all the exception rules, not a share of them.
      EXPECT_EQ(exceptions, exceptionCount) << "list " << i;
      // The document rule must be the last entry: it ends one character before the closing
      // bracket.
      EXPECT_TRUE(list.size() > doc().size() && list.compare(list.size() - doc().size() - 1, doc().size(), doc()) == 0);
    }
  }
}

TEST(WebKitRulePacker, SeparateRulesGoInRunsWithoutExtras) {
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "c\t{}\n";
  auto lists = Packer::lists({text}, {{30, true, "{\"e\":1}"}});
  ASSERT_EQ(lists.size(), 3u);
  // Each "{}" is 2 characters plus a comma between entries, inside 2 brackets: 2 + 140000·3 − 1
  // for a full run of 140000, and 2 + 20000·3 − 1 for the remaining 20000.
  EXPECT_EQ(lists[0].size(), 2 + 140000 * 3 - 1);
  EXPECT_EQ(lists[2].size(), 2 + 20000 * 3 - 1);
  // The user exception is not added to a run of separate rules.
  EXPECT_EQ(lists[0].find("\"e\""), std::string::npos);
}

TEST(WebKitRulePacker, AUserRunIsJoinedAsItStands) {
  std::vector<WebKitUserFilters::NetworkRule> rules{{10, false, "{\"a\":1}"}, {30, true, "{\"b\":2}"}};
  EXPECT_EQ(Packer::list(rules.data(), rules.data() + 2), "[{\"a\":1},{\"b\":2}]");
  // An empty range still gives a valid empty JSON array.
  EXPECT_EQ(Packer::list(rules.data(), rules.data()), "[]");
}

TEST(WebKitRuleBisect, EightRulesWithTheSixthRefused) {
  // For 8 rules the attempt limit is 33.
  auto bisect = WebKitRuleBisect::over(8);
  EXPECT_EQ(bisect.limit, 33);
  std::vector<std::pair<int64_t, int64_t>> tried;
  // `pending` works as a stack: the back range is tried next, and a refused range of more than one
  // rule is replaced by its two halves, the lower half on top.
  while (!bisect.pending.empty()) {
    auto range = bisect.pending.back();
    tried.emplace_back(range.lower, range.upper);
    // A range is accepted exactly when it does not contain rule 5. This gives: {0,8} refused,
    // {0,4} accepted, {4,8} refused, {4,6} refused, {4,5} accepted, {5,6} refused and left as the
    // single rejected rule, {6,8} accepted.
    bisect.record(range, !(range.lower <= 5 && 5 < range.upper));
  }
  EXPECT_EQ(tried, (std::vector<std::pair<int64_t, int64_t>>{{0, 8}, {0, 4}, {4, 8}, {4, 6}, {4, 5}, {5, 6}, {6, 8}}));
  EXPECT_THAT(bisect.rejected(), ElementsAre(5));
}

TEST(WebKitRuleBisect, TheLimitLeavesWhatIsPendingRejected) {
  for (auto [n, limit] : std::vector<std::pair<int64_t, int64_t>>{{1, 9}, {8, 33}, {1000, 81}, {100000, 137}})
    EXPECT_EQ(WebKitRuleBisect::over(n).limit, limit) << n;
  auto bisect = WebKitRuleBisect::over(1000);
  while (!bisect.pending.empty() && bisect.attempts < bisect.limit) bisect.record(bisect.pending.back(), false);
  EXPECT_EQ(bisect.attempts, 81);
  EXPECT_EQ(bisect.rejected().size(), 1000u);
  auto unknown = WebKitRuleBisect::over(4);
  // {1,2} is not a pending range of a fresh bisection over 4, so recording it is ignored and uses
  // no attempt.
  unknown.record({1, 2}, false);
  EXPECT_EQ(unknown.attempts, 0);
}

}  // namespace
