/*
 * Checks the user filter parser from end to end with table-driven cases. Cosmetic lines must split
 * into domains, exception mark and selector, and procedural selectors must turn into task JSON or
 * be refused. Network lines must become content-rule JSON with their priorities and strict hosts.
 * Whole texts are checked for their counts, digest, cached JSON round trip, hostile input and
 * large lists. Expected JSON is compared as exact text, so key order and escaping are part of
 * every case.
 */
#include "webkit/webkit_user_filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// cosmetic says whether cosmeticParts returns anything at all; the other fields are checked only
// when it does.
struct CosmeticCase {
  const char* line;
  bool cosmetic;
  bool valid;
  bool exception;
  std::vector<std::string> domains;
  const char* selector;
};

TEST(WebKitUserFiltersCosmetic, LinesSplitIntoDomainsMarkAndSelector) {
  // Covers lowered comma-separated domains, a ".*" suffix, a "~" domain, a "$" marker, a "+js("
  // selector, a "/" before the hash, exceptions, empty and non-ASCII selectors, and "##" with
  // nothing after it.
  const CosmeticCase cases[] = {
      {"##.ad", true, true, false, {}, ".ad"},
      {"news.test,Shop.test##.ad", true, true, false, {"news.test", "shop.test"}, ".ad"},
      {"shop.*##.ad", true, true, false, {"shop.*"}, ".ad"},
      {"~shop.test##.ad", true, false, false, {"~shop.test"}, ".ad"},
      {"test.test#$#body { color: red }", true, false, false, {"test.test"}, "body { color: red }"},
      {"test.test##+js(noop)", true, false, false, {"test.test"}, "+js(noop)"},
      {"a/b#x#y", false, false, false, {}, ""},
      {"#@#.ad", true, true, true, {}, ".ad"},
      {"site.test#@?#div:has-text(x)", true, true, true, {"site.test"}, "div:has-text(x)"},
      {"site.test##  ", true, false, false, {"site.test"}, ""},
      {"site.test##.caf\xc3\xa9", true, false, false, {"site.test"}, ".caf\xc3\xa9"},
      {"no hash here", false, false, false, {}, ""},
      {"x##", false, false, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parts = WebKitUserFilters::cosmeticParts(c.line);
    ASSERT_EQ(parts.has_value(), c.cosmetic);
    if (!parts) continue;
    EXPECT_EQ(parts->valid, c.valid);
    EXPECT_EQ(parts->exception, c.exception);
    EXPECT_EQ(parts->domains, c.domains);
    EXPECT_EQ(parts->selector, c.selector);
  }
}

TEST(WebKitUserFiltersCosmetic, ProceduralSelectorsTranslateOrAreRefused) {
  // A null expectation means refusal; every case, refused or not, must still be detected as
  // procedural.
  const std::pair<const char*, const char*> cases[] = {
      {"div.card:has-text(Sponsored):upward(2)", R"({"selector":"div.card","tasks":[["has-text","Sponsored"],["upward",2]]})"},
      {".ad:style(height: 0 !important)", R"({"action":["style","height: 0 !important"],"selector":".ad"})"},
      {"div:-abp-has(> a.promo)", R"({"selector":"div","tasks":[["if",{"selector":"> a.promo"}]]})"},
      {":has-text(Advert) > span:remove()", R"({"action":["remove",""],"selector":"*","tasks":[["has-text","Advert"],["spath"," > span"]]})"},
      {".x:remove() span", R"({"action":["remove",""],"selector":".x","tasks":[["spath"," span"]]})"},
      {":upward(div.box)", R"({"selector":"*","tasks":[["upward","div.box"]]})"},
      {":upward(-1)", R"({"selector":"*","tasks":[["upward",-1]]})"},
      {"a:has-text(/x\\)y/)", R"({"selector":"a","tasks":[["has-text","/x\\)y/"]]})"},
      {"div:matches-css(color: red)", nullptr},
      {"div:has-text(a", nullptr},
      {".x:remove():has-text(a)", nullptr},
      {"a[title=':has-text(']", nullptr},
      {".x:style(background: url(http://t.test/))", nullptr},
      {".x:style(a{b})", nullptr},
  };
  for (const auto& [selector, json] : cases) {
    SCOPED_TRACE(selector);
    EXPECT_TRUE(WebKitUserFilters::isProcedural(selector));
    auto out = WebKitUserFilters::proceduralJSON(selector);
    if (json) EXPECT_EQ(out, std::optional<std::string>(json));
    else EXPECT_FALSE(out.has_value());
  }
}

TEST(WebKitUserFiltersCosmetic, IfNestsSevenLevelsAndNoDeeper) {
  // nested(n) wraps "a" in n ":if(...)" layers, so nested(2) is "div:if(div:if(a))".
  auto nested = [](int levels) {
    std::string text = "a";
    for (int i = 0; i < levels; ++i) text = "div:if(" + text + ")";
    return text;
  };
  EXPECT_TRUE(WebKitUserFilters::proceduralJSON(nested(7)).has_value());
  EXPECT_FALSE(WebKitUserFilters::proceduralJSON(nested(8)).has_value());
}

// rules pairs each expected priority with its exact JSON; the strict sets are compared as vectors
// in std::set order.
struct NetworkCase {
  const char* line;
  bool accepted;
  std::vector<std::string> strict;
  std::vector<std::string> strictAllow;
  std::vector<std::pair<int64_t, std::string>> rules;
};

TEST(WebKitUserFiltersNetwork, LinesBecomeRulesAndStrictHosts) {
  // The url-filter prefix and separator class that a "||host^" pattern is expected to expand into,
  // with backslashes doubled as JSON writes them.
  const std::string anchor = R"(^[^:]+://+([^:/]+\\.)?)";
  const std::string sep = "[^a-zA-Z0-9_.%-]";
  // Priorities are 10 for blocks, 30 for exceptions and 40 for important blocks. A bare-host
  // "$document" line gives a strict or strict-allow host and no rules, and one with a path is
  // refused. The "/banner/" pattern ending in "^" gives two rules: one with the separator class,
  // one anchored with "$". Also refused: mixed domain lists, wildcard domains, negated types,
  // regex, non-ASCII hosts and the "1p,unless=x" options.
  const NetworkCase cases[] = {
      {"0.0.0.0 tracker.test", true, {"tracker.test"}, {},
       {{10, R"({"action":{"type":"block"},"trigger":{"url-filter":")" + anchor + R"(tracker\\.test)" + sep + "\"}}"}}},
      {"@@||cdn.test^$script,image,3p,domain=news.test", true, {}, {},
       {{30, R"({"action":{"type":"ignore-previous-rules"},"trigger":{"if-domain":["*news.test"],"load-type":["third-party"],"resource-type":["image","script"],"url-filter":")" +
                 anchor + R"(cdn\\.test)" + sep + "\"}}"}}},
      {"/banner/*/img^$subdocument,match-case", true, {}, {},
       {{10, R"({"action":{"type":"block"},"trigger":{"load-context":["child-frame"],"resource-type":["document"],"url-filter":"/banner/.*/img)" + sep + R"(","url-filter-is-case-sensitive":true}})"},
        {10, R"({"action":{"type":"block"},"trigger":{"load-context":["child-frame"],"resource-type":["document"],"url-filter":"/banner/.*/img$","url-filter-is-case-sensitive":true}})"}}},
      {"||ads.test^$document", true, {"ads.test"}, {}, {}},
      {"@@||ads.test^$document", true, {}, {"ads.test"}, {}},
      {"||ads.test/x^$document", false, {}, {}, {}},
      {"||ads.test^$important,script", true, {}, {},
       {{40, R"({"action":{"type":"block"},"trigger":{"resource-type":["script"],"url-filter":")" + anchor + R"(ads\\.test)" + sep + "\"}}"}}},
      {"||a.test^$domain=b.test|~c.test", false, {}, {}, {}},
      {"||a.test^$domain=b.*", false, {}, {}, {}},
      {"||a.test^$~image", false, {}, {}, {}},
      {"/ads[0-9]+/", false, {}, {}, {}},
      {"||caf\xc3\xa9.test^", false, {}, {}, {}},
      {"@@", true, {}, {}, {{30, R"({"action":{"type":"ignore-previous-rules"},"trigger":{"url-filter":".*"}})"}}},
      {"|https://x.test/|", true, {}, {}, {{10, R"({"action":{"type":"block"},"trigger":{"url-filter":"^https://x\\.test/$"}})"}}},
      {"||a.test^$1p,unless=x", false, {}, {}, {}},
      {"/ad\"s/*", true, {}, {}, {{10, R"({"action":{"type":"block"},"trigger":{"url-filter":"/ad\"s/"}})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::set<std::string> strict, strictAllow;
    auto rules = WebKitUserFilters::networkLine(c.line, strict, strictAllow);
    ASSERT_EQ(rules.has_value(), c.accepted);
    EXPECT_EQ(std::vector<std::string>(strict.begin(), strict.end()), c.strict);
    EXPECT_EQ(std::vector<std::string>(strictAllow.begin(), strictAllow.end()), c.strictAllow);
    if (!rules) continue;
    std::vector<std::pair<int64_t, std::string>> got;
    for (const auto& rule : *rules) {
      got.emplace_back(rule.priority, rule.json);
      // Each rule must also parse as JSON by itself, besides matching the expected text.
      EXPECT_TRUE(velto::parseJSON(rule.json).ok()) << rule.json;
    }
    EXPECT_EQ(got, c.rules);
  }
}

TEST(WebKitUserFiltersNetwork, AnUpperCaseHostsLineIsAnOrdinaryFilterWithASpace) {
  std::set<std::string> strict, strictAllow;
  // The host here has an upper-case letter, so the line is not read as a hosts entry: it becomes
  // one literal pattern, space included, and no strict host.
  auto rules = WebKitUserFilters::networkLine("127.0.0.1 Tracker.test", strict, strictAllow);
  ASSERT_TRUE(rules);
  EXPECT_THAT(strict, IsEmpty());
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_THAT(rules->front().json, ::testing::HasSubstr(R"("url-filter":"127\\.0\\.0\\.1 Tracker\\.test")"));
}

TEST(WebKitUserFilters, ParseCountsLinesAndFillsTheMaps) {
  // Ten lines are counted. The first five are comments or blank and count neither way, and "\r"
  // and U+2028 also end a line. The two refused are the braced selector and the "b.*" domain
  // option.
  auto filters = WebKitUserFilters::parse(
      "! a comment\n[Adblock Plus]\n# heading\n#\n\n"
      "  ##.ad\t\r\n"
      "news.test##.promo\r"
      "news.test##div:has-text(Sponsored)\xe2\x80\xa8"
      "#@#.ad\n"
      "##.x { color: red }\n"
      "||ads.test^\n"
      "||ads.test^$image\n"
      "@@||good.test^$document\n"
      "||bad.test^$domain=b.*\n"
      "#@#div:has-text(x)\n");
  EXPECT_EQ(filters.accepted, 8);
  EXPECT_EQ(filters.rejected, 2);
  // Lines without domains go under "*"; entries are sorted, so ".promo" comes before the JSON
  // text, whose "{" sorts after ".".
  EXPECT_THAT(filters.hide["*"], ElementsAre(".ad"));
  EXPECT_THAT(filters.hide["news.test"],
              ElementsAre(".promo", R"({"selector":"div","tasks":[["has-text","Sponsored"]]})"));
  // Exception selectors are stored as written, procedural ones included, and are not translated.
  EXPECT_THAT(filters.unhide["*"], ElementsAre(".ad", "div:has-text(x)"));
  // The bare "||ads.test^" gives both a strict host and a rule and "$image" another rule, hence
  // two network rules; the document exception gives only a strict-allow host.
  EXPECT_THAT(filters.strictHosts, ElementsAre("ads.test"));
  EXPECT_THAT(filters.strictAllowHosts, ElementsAre("good.test"));
  EXPECT_EQ(filters.network.size(), 2u);
  EXPECT_EQ(filters.digest.size(), 16u);
}

TEST(WebKitUserFilters, DigestCoversTheWholeTextWithItsPrefix) {
  // A text of nothing but comments still gets a digest of all its bytes.
  auto commentsOnly = WebKitUserFilters::parse("! one\n\n! two\n");
  EXPECT_EQ(commentsOnly.accepted, 0);
  EXPECT_EQ(commentsOnly.rejected, 0);
  EXPECT_EQ(commentsOnly.digest, WebKitUserFilters::digestOf("! one\n\n! two\n"));
  EXPECT_NE(WebKitUserFilters::digestOf("! one\n"), WebKitUserFilters::digestOf("! two\n"));
  // SHA-256 of "3\n" (the prefix belongs to the hashed bytes).
  EXPECT_EQ(WebKitUserFilters::digestOf(""), "1121cfccd5913f0a");
  // Parsing is deterministic: the same text yields results equal in every field.
  EXPECT_EQ(WebKitUserFilters::parse("##.a\n||b.test^"), WebKitUserFilters::parse("##.a\n||b.test^"));
}

TEST(WebKitUserFilters, TheCachedFormReadsBackEqualAndRefusesAnyMissingKey) {
  auto filters = WebKitUserFilters::parse("##.a\nshop.test##.b\n#@#.c\n||b.test^\n@@||d.test^$document\n");
  auto json = filters.toJSON();
  EXPECT_EQ(WebKitUserFilters::fromJSON(*velto::parseJSON(velto::JSONText(json))), filters);
  // Each top-level key is removed in turn from a fresh copy, and fromJSON must refuse every one.
  for (const char* key : {"digest", "network", "hide", "unhide", "strictHosts", "strictAllowHosts", "accepted", "rejected"}) {
    SCOPED_TRACE(key);
    auto broken = json;
    broken.asObject().erase(key);
    EXPECT_FALSE(WebKitUserFilters::fromJSON(broken));
  }
  auto wrong = json;
  // A number where a selector string belongs must be refused too.
  wrong.asObject().set("hide", velto::Value::object({{"*", velto::Value::array({velto::Value(1)})}}));
  EXPECT_FALSE(WebKitUserFilters::fromJSON(wrong));
}

TEST(WebKitUserFilters, OutsideTextIsTakenOrRefusedLineByLine) {
  std::string huge(2 * 1024 * 1024, 'a');
  // Seven lines, each counted once; the trailing comments say what makes each hostile.
  std::string text = "||" + huge + "^\n"           // a long pattern: a rule and a strict host
                     "##" + huge + "\n"            // a long selector
                     "\xff\xfe||x.test^\n"          // invalid UTF-8 before a rule
                     "##div:has-text((((\n"         // unbalanced brackets
                     "##a{}\n"                      // braces in a plain selector
                     "##[x=\"\n"                    // an open quote
                     "||y.test^$domain=\xff\n";     // invalid UTF-8 in an option
  auto filters = WebKitUserFilters::parse(text);
  EXPECT_EQ(filters.accepted + filters.rejected, 7);
  // The three taken are the long rule, the long selector and the open-quote selector; the others
  // are refused without stopping the parse.
  EXPECT_EQ(filters.accepted, 3);
  // Sorted order puts "[" (0x5B) before "a" (0x61).
  EXPECT_THAT(filters.hide["*"], ElementsAre("[x=\"", huge));
}

TEST(WebKitUserFilters, AHostsFileOfTwoHundredThousandLinesBecomesStrictHosts) {
  std::string text;
  // Each hosts line must give one strict host and one network rule.
  for (int i = 0; i < 200000; ++i) text += "0.0.0.0 host" + std::to_string(i) + ".test\n";
  auto filters = WebKitUserFilters::parse(text);
  EXPECT_EQ(filters.accepted, 200000);
  EXPECT_EQ(filters.strictHosts.size(), 200000u);
  EXPECT_EQ(filters.network.size(), 200000u);
}

TEST(WebKitUserFilters, AFiftyMebibyteListIsParsedToTheEnd) {
  // Mostly a long comment per rule, as lists that document their rules are.
  std::string block = "! " + std::string(1000, 'c') + "\n||a-host-name.test^$script,third-party\n";
  std::string text;
  int64_t rules = 0;
  // rules counts the appended blocks, each one comment and one rule; the final "##.last" has no
  // newline and must still be taken, hence rules + 1.
  for (; text.size() < 50u * 1024 * 1024; ++rules) text += block;
  text += "##.last";
  auto filters = WebKitUserFilters::parse(text);
  EXPECT_EQ(filters.rejected, 0);
  EXPECT_EQ(filters.accepted, rules + 1);
  EXPECT_THAT(filters.hide["*"], ElementsAre(".last"));
}

}  // namespace
