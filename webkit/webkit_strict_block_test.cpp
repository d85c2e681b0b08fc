/*
 * Tests the host list's lookup and parent walk, strict blocking from host lists and JSON rules,
 * and loading compressed files from disk. withRules builds a block from a rule document and
 * optional hosts. Rule behaviour is checked with a table of documents, URLs, initiators and
 * expected outcomes.
 */
#include "webkit/webkit_strict_block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "webkit/webkit_blocker_files.h"

namespace {

namespace fs = std::filesystem;

TEST(WebKitHostList, EntriesCompareInPlaceAndBisect) {
  WebKitHostList list(std::string("a\nb\nc"));
  ASSERT_EQ(list.count(), 3u);
  // compare(1, x) compares entry 1 ("b") with x: 0 when equal, -1 when the entry sorts first ("b"
  // before "ba"), and 1 when it sorts after ("b" after "" and after "a").
  EXPECT_EQ(list.compare(1, "b"), 0);
  EXPECT_EQ(list.compare(1, "ba"), -1);
  EXPECT_EQ(list.compare(1, ""), 1);
  EXPECT_EQ(list.compare(1, "a"), 1);
  EXPECT_EQ(WebKitHostList(std::string()).count(), 0u);
  EXPECT_FALSE(WebKitHostList(std::string()).contains("a"));
  WebKitHostList hosts(std::string("ab\nabc\nb\nsite.test\nzz"));
  for (const char* present : {"ab", "abc", "b", "site.test", "zz"}) EXPECT_TRUE(hosts.contains(present)) << present;
  // The absent strings sit next to present ones: prefixes ("a", "site"), extensions ("abcd"), a
  // string past the last entry ("zzz") and the empty string. Only exact entries match.
  for (const char* absent : {"a", "abcd", "c", "site", "", "zzz"}) EXPECT_FALSE(hosts.contains(absent)) << absent;
}

TEST(WebKitHostList, TheParentWalkEndsAtTheLastLabel) {
  std::vector<std::string> seen;
  WebKitHostList::walk("a.b.site.test", [&](std::string_view c) { return seen.emplace_back(c), false; });
  EXPECT_EQ(seen, (std::vector<std::string>{"a.b.site.test", "b.site.test", "site.test", "test"}));
  seen.clear();
  WebKitHostList::walk("site.", [&](std::string_view c) { return seen.emplace_back(c), false; });
  // A trailing dot leaves an empty last label, and the walk still visits it.
  EXPECT_EQ(seen, (std::vector<std::string>{"site.", ""}));
}

WebKitStrictBlock withRules(const char* json, std::vector<std::string> hosts = {}) {
  WebKitStrictBlock block;
  std::string blob;
  // Joins the hosts with newlines into one text, the form a WebKitHostList is built from.
  for (const auto& host : hosts) blob += (blob.empty() ? "" : "\n") + host;
  if (!blob.empty()) block.hostLists.push_back(std::make_shared<const WebKitHostList>(blob));
  block.addRules(json);
  return block;
}

TEST(WebKitStrictBlock, HostListsBlockAHostAndItsSubdomainsOnly) {
  auto block = withRules("[]", {"site.test"});
  for (const char* url : {"https://site.test/", "http://shop.site.test/x", "https://a.b.site.test", "https://Shop.Site.TEST/"})
    EXPECT_TRUE(block.blocks(url, std::nullopt)) << url;
  for (const char* url : {"https://notsite.test/", "https://site.test.org/", "ftp://site.test/", "file:///site.test",
                          "https:///path", "site.test"})
    EXPECT_FALSE(block.blocks(url, std::nullopt)) << url;
  EXPECT_EQ(block.hostCount(), 1u);
}

TEST(WebKitStrictBlock, RulesDecideByPriorityHostsInitiatorsAndPattern) {
  struct Case {
    const char* rules;
    const char* url;
    std::optional<std::string> initiator;
    bool blocked;
  };
  // Covered cases: equal priorities go to allow; a missing "p" defaults to 1; an "i" rule never
  // applies without an initiator, while an "xi" rule still does; a bad regex drops only its own
  // rule; a non-array document, or one with a non-object element, adds nothing.
  const Case cases[] = {
      {R"([{"k":"block","p":5},{"k":"allow","p":5}])", "https://a.test/", std::nullopt, false},
      {R"([{"k":"block","p":6},{"k":"allow","p":5}])", "https://a.test/", std::nullopt, true},
      {R"([{"k":"allow","p":7},{"k":"block","p":9}])", "https://a.test/", std::nullopt, true},
      {R"([{"k":"block"}])", "http://anything.test/", std::nullopt, true},
      {R"([{"k":"block","d":["site.test"]}])", "https://x.site.test/", std::nullopt, true},
      {R"([{"k":"block","d":["site.test"],"xd":["ok.site.test"]}])", "https://ok.site.test/", std::nullopt, false},
      {R"([{"k":"block","i":["ads.test"]}])", "https://a.test/", std::nullopt, false},
      {R"([{"k":"block","i":["ads.test"]}])", "https://a.test/", "x.ads.test", true},
      {R"([{"k":"block","xi":["ads.test"]}])", "https://a.test/", std::nullopt, true},
      {R"([{"k":"block","xi":["ads.test"]}])", "https://a.test/", "ads.test", false},
      {R"([{"k":"block","re":"Tracker"}])", "https://a.test/tracker", std::nullopt, true},
      {R"([{"k":"block","re":"Tracker","cs":true}])", "https://a.test/tracker", std::nullopt, false},
      {R"([{"k":"block","re":"(unclosed"},{"k":"block","d":["b.test"]}])", "https://b.test/", std::nullopt, true},
      {R"([{"k":"block","re":"(unclosed"}])", "https://a.test/", std::nullopt, false},
      {R"([{"k":"block","d":["a.test",1]}])", "https://z.test/", std::nullopt, true},
      {R"({"k":"block"})", "https://a.test/", std::nullopt, false},
      {R"([{"k":"block"},7])", "https://a.test/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " " + c.url);
    EXPECT_EQ(withRules(c.rules).blocks(c.url, c.initiator), c.blocked);
  }
}

TEST(WebKitStrictBlock, AnApplicableAllowRuleKeepsTheHostListsOut) {
  // The allow rule applies to the host, so the host list is never consulted.
  EXPECT_FALSE(withRules(R"([{"k":"allow","d":["site.test"]}])", {"site.test"}).blocks("https://site.test/", std::nullopt));
}

TEST(WebKitStrictBlock, LoadsCompressedResourcesAndLeavesOutWhatItCantRead) {
  fs::path folder = fs::path(::testing::TempDir()) / "strict-block-load";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) { std::ofstream(folder / name, std::ios::binary) << bytes; };
  write("one.hosts", WebKitBlockerFiles::deflated("a.test\nb.test"));
  write("one.strict", WebKitBlockerFiles::deflated(R"([{"k":"block","p":3,"re":"/landing/"}])"));
  // An empty deflated list is read but not kept, so only "one" contributes a host list.
  write("two.hosts", WebKitBlockerFiles::deflated(""));
  // Neither file is deflated, so both are left out; "missing" has no files at all.
  write("two.strict", "not deflated at all");
  write("three.hosts", "plain text, not a stream");
  auto block = WebKitStrictBlock::load({"one", "two", "three", "missing"}, folder.string());
  EXPECT_EQ(block.hostLists.size(), 1u);
  // Both entries come from one.hosts.
  EXPECT_EQ(block.hostCount(), 2u);
  EXPECT_EQ(block.rules.size(), 1u);
  // Blocked through its listed parent b.test.
  EXPECT_TRUE(block.blocks("https://sub.b.test/", std::nullopt));
  // Blocked by the one.strict pattern even though c.test is not listed.
  EXPECT_TRUE(block.blocks("https://c.test/landing/", std::nullopt));
  EXPECT_FALSE(block.blocks("https://c.test/", std::nullopt));
  fs::remove_all(folder);
}

TEST(WebKitStrictBlock, CoveredMeansTheHostOrAParentIsListed) {
  std::set<std::string, std::less<>> set{"site.test"};
  EXPECT_TRUE(WebKitStrictBlock::covered("site.test", set));
  EXPECT_TRUE(WebKitStrictBlock::covered("a.site.test", set));
  // A shared suffix counts only at a label boundary.
  EXPECT_FALSE(WebKitStrictBlock::covered("mysite.test", set));
}

}  // namespace
