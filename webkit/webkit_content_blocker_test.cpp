// The blocker's settings, files, following of the engine side and the user-filter requests, with
// no rule-list store at work (no rules folder): the lists themselves are the page tests' business.
#include "webkit/webkit_content_blocker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "webkit/webkit_content_blocker_scripts.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velto::Value;

// Time runs on the virtual clock of `loop()`. Each test's folder is named after the process ID and
// the test name, and is cleared first.
class WebKitContentBlockerTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    folder_ = fs::path(::testing::TempDir()) / ("blocker-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "rules");
  }
  void TearDown() override {
    // Work still on the blocker's own queues must not run into the program's exit: the parser's
    // result comes back to the main queue and may hand the writer a file to write.
    if (blocker_) {
      // The second `finishQueuedWork` is needed because the main-queue work run in between can
      // hand the writer a further file.
      blocker_->finishQueuedWork();
      loop().runUntilIdle();
      blocker_->finishQueuedWork();
    }
    blocker_.reset();
    VirtualTimeTest::TearDown();
    std::error_code ignored;  // a writer of the blocker's queue may still be at work
    fs::remove_all(folder_, ignored);
  }

  // A blocker whose engine side answers from `replies_` (one per request, in order).
  std::shared_ptr<WebKitContentBlocker> make(bool withBundle = false) {
    WebKitContentBlocker::Sources sources;
    sources.folder = (folder_ / "WebKit Content Rules").string();
    if (withBundle) sources.rulesDirectory = (folder_ / "rules").string();
    // Each request for user filters is counted and its reply callback queued, so `answer` can
    // later reply to the oldest request.
    sources.userFilters = [this](std::function<void(Value, std::optional<std::string>)> reply) {
      ++asked_;
      pending_.push_back(std::move(reply));
    };
    sources.askState = [this] { ++stateAsked_; };
    blocker_ = WebKitContentBlocker::make(std::move(sources));
    return blocker_;
  }
  void answer(Value reply, std::optional<std::string> error = std::nullopt) {
    // Fails the test when no request is waiting. Otherwise it replies to the oldest pending
    // request.
    ASSERT_FALSE(pending_.empty());
    auto next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    next(std::move(reply), std::move(error));
  }
  // Waits for work of the blocker's own queues to come back to the main queue.
  bool settle(const std::function<bool()>& done) {
    // The loop makes up to 2000 passes with a 1 ms sleep each, so it gives up after about 2 s plus
    // the time spent running the loop.
    for (int i = 0; i < 2000; ++i) {
      loop().runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void writeFile(const std::string& name, const std::string& text) {
    fs::create_directories(folder_ / "WebKit Content Rules");
    std::ofstream(folder_ / "WebKit Content Rules" / name) << text;
  }
  std::optional<std::string> readFile(const std::string& name) {
    // Reads are capped at 1 << 24 bytes (16 MiB). A missing or unreadable file gives nullopt.
    auto read = velto::files::readBounded((folder_ / "WebKit Content Rules" / name).string(), 1 << 24);
    if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
    return read.contents;
  }
  void bundle(const std::string& json) { std::ofstream(folder_ / "rules" / "rulesets.json") << json; }

  fs::path folder_;
  std::shared_ptr<WebKitContentBlocker> blocker_;
  std::vector<std::function<void(Value, std::optional<std::string>)>> pending_;
  int asked_ = 0;
  int stateAsked_ = 0;
};

// The bundle has four rulesets, of which only "ublock-filters" and "own" are enabled.
const char* kBundle = R"({"version":"1","rulesets":[
  {"id":"ublock-filters","enabled":true},{"id":"pgl","enabled":false},
  {"id":"annoyances-cookies","enabled":false},{"id":"own","enabled":true}]})";

TEST_F(WebKitContentBlockerTest, TheSelectionPicksRulesetsThroughTheListTable) {
  bundle(kBundle);
  auto blocker = make(true);
  struct Case {
    std::optional<std::vector<std::string>> lists;
    std::vector<std::string> wanted;
  };
  // No selection gives the bundle's enabled rulesets, and an empty selection gives none. Chosen
  // names are mapped through the list table case-sensitively, so "KESTO-0" finds nothing. The
  // result always follows the bundle's order, not the order of the request.
  const Case cases[] = {
      {std::nullopt, {"ublock-filters", "own"}},
      {std::vector<std::string>{}, {}},
      {std::vector<std::string>{"kesto-0"}, {"pgl"}},
      {std::vector<std::string>{"fanboy-cookiemonster"}, {"annoyances-cookies"}},
      {std::vector<std::string>{"KESTO-0"}, {}},
      {std::vector<std::string>{"own", "ublock-filters"}, {"ublock-filters", "own"}},
  };
  for (const auto& c : cases) {
    blocker->settings.lists = c.lists;
    EXPECT_EQ(blocker->wantedRulesets(), c.wanted);
  }
}

TEST_F(WebKitContentBlockerTest, AllowedHostsCoverADomainAndItsSubdomains) {
  auto blocker = make();
  // The cases show that dots and case are stripped from the entries: ".Site.test." covers
  // site.test and its subdomains. A bare "." trusts no host, not even "test".
  blocker->settings.allowedHosts = {".Site.test.", ".", "other.test"};
  for (const char* host : {"site.test", "shop.site.test", "other.test"}) EXPECT_TRUE(blocker->trusted(host)) << host;
  for (const char* host : {"mysite.test", "", "test", "site.test.org"}) EXPECT_FALSE(blocker->trusted(host)) << host;
  bool enabled = true;
  // A URL on an allowed host turns the view's blocking off, and `configure` returns true. Any
  // other URL turns it on and returns false. With no callback, `configure` returns false even for
  // an allowed host.
  EXPECT_TRUE(blocker->configure([&](bool on) { enabled = on; }, "https://a.shop.site.test/x"));
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(blocker->configure([&](bool on) { enabled = on; }, "https://unrelated.test/"));
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(blocker->configure(nullptr, "https://site.test/"));
}

TEST_F(WebKitContentBlockerTest, StartReadsItsFilesOnceAndIgnoresBrokenOnes) {
  // The settings file is rejected whole, so `enabled` keeps its default of true.
  writeFile("settings.json", R"({"enabled":false})");  // no "allowedHosts": ignored whole
  auto filters = WebKitUserFilters::parse("||a.test^\n||b.test^\n##.x\n");
  writeFile("user-filters.json", velto::JSONText(filters.toJSON()));
  writeFile("user-filters-rejected.json",
            velto::JSONText(Value::object({{"digest", filters.digest},
                                           {"error", "bad rule"},
                                           {"rules", Value::array({Value(filters.network[0].json)})}})));
  auto blocker = make();
  blocker->start();
  EXPECT_TRUE(blocker->settings.enabled);
  EXPECT_EQ(blocker->userFilters, filters);
  // The record's digest matches the cached filters, so its one rule is left out of the two network
  // rules. The remaining set's digest is then `filters.digest` plus "-1".
  EXPECT_EQ(blocker->lastError, "1 of your filters didn't compile, so they're left out: bad rule");
  auto rules = blocker->userRules();
  ASSERT_EQ(rules.rules.size(), 1u);
  EXPECT_EQ(rules.rules[0].json, filters.network[1].json);
  EXPECT_EQ(rules.digest, filters.digest + "-1");

  writeFile("settings.json", R"({"enabled":false,"allowedHosts":[]})");
  // A second `start` reads nothing, so the settings changed on disk are not seen and `enabled`
  // stays true.
  blocker->start();  // a second start reads nothing
  EXPECT_TRUE(blocker->settings.enabled);
}

TEST_F(WebKitContentBlockerTest, TheRejectionRecordOnlyCountsForItsOwnText) {
  auto blocker = make();
  std::string text;
  for (int i = 0; i < 10; ++i) text += "||h" + std::to_string(i) + ".test^$image\n";
  blocker->userFilters = WebKitUserFilters::parse(text);
  std::vector<std::string> three;
  for (int i = 0; i < 3; ++i) three.push_back(blocker->userFilters.network[static_cast<size_t>(i)].json);
  // The record counts only while its digest equals the current filters' digest.
  blocker->rejectedUserFilters = WebKitContentBlocker::RejectedUserFilters{blocker->userFilters.digest, "E", three};
  EXPECT_EQ(blocker->userFiltersError(), "3 of your filters didn't compile, so they're left out: E");
  EXPECT_EQ(blocker->userRules().rules.size(), 7u);
  std::vector<std::string> all;
  for (const auto& rule : blocker->userFilters.network) all.push_back(rule.json);
  blocker->rejectedUserFilters->rules = all;
  // When every rule is rejected, the message drops the count, and `userRules` is empty with an
  // empty digest.
  EXPECT_EQ(blocker->userFiltersError(), "your filters didn't compile, so they're left out: E");
  EXPECT_TRUE(blocker->userRules().rules.empty());
  EXPECT_EQ(blocker->userRules().digest, "");
  // A record for other text is ignored: there is no error and all 10 rules stay in.
  blocker->rejectedUserFilters->digest = "an earlier text";
  EXPECT_EQ(blocker->userFiltersError(), std::nullopt);
  EXPECT_EQ(blocker->userRules().rules.size(), 10u);
  EXPECT_EQ(blocker->userRules().digest, blocker->userFilters.digest);
}

TEST_F(WebKitContentBlockerTest, ChangesFromTheEngineSideAreMergedSavedAndReapplied) {
  auto blocker = make();
  blocker->start();
  auto post = [](Value info) { foundation::NotificationCenter::defaultCenter().post(WebKitContentBlocker::kChanged, nullptr, info); };
  // Host changes are lowercased and not repeated, so the two posts leave one entry.
  post(Value::object({{"host", "Shop.Site.TEST"}, {"allowed", true}}));
  post(Value::object({{"host", "shop.site.test"}, {"allowed", true}}));
  EXPECT_THAT(blocker->settings.allowedHosts, ElementsAre("shop.site.test"));
  // Toggling one list while no selection exists leaves the selection unset.
  post(Value::object({{"list", "easylist"}, {"listEnabled", true}}));
  EXPECT_FALSE(blocker->settings.lists.has_value());
  post(Value::object({{"enabled", true}, {"lists", Value::array({Value("B"), Value("a")})},
                      {"allowedHosts", Value::array({Value("site.test"), Value("a.site.test"), Value("x.test")})}}));
  // Names in a full `lists` array are lowercased and sorted.
  EXPECT_THAT(*blocker->settings.lists, ElementsAre("a", "b"));
  post(Value::object({{"list", "C"}, {"listEnabled", true}}));
  EXPECT_THAT(*blocker->settings.lists, ElementsAre("a", "b", "c"));
  post(Value::object({{"host", "a.site.test"}, {"allowed", false}, {"exact", true}}));
  EXPECT_THAT(blocker->settings.allowedHosts, ElementsAre("site.test", "x.test"));
  // A non-exact removal also drops entries that cover the host, so removing "b.site.test" removes
  // "site.test". The exact removal above dropped only "a.site.test".
  post(Value::object({{"host", "b.site.test"}, {"allowed", false}}));
  EXPECT_THAT(blocker->settings.allowedHosts, ElementsAre("x.test"));
  // A non-Boolean `enabled`, together with a host that has no `allowed`, changes nothing.
  post(Value::object({{"enabled", "not a Boolean"}, {"host", "y.test"}}));
  EXPECT_TRUE(blocker->settings.enabled);
  EXPECT_THAT(blocker->settings.allowedHosts, ElementsAre("x.test"));
  // Settings are saved on the blocker's queue, so the test waits until the file reads back equal
  // to the settings in memory.
  ASSERT_TRUE(settle([&] {
    auto saved = readFile("settings.json");
    return saved && velto::parseJSON(*saved).ok() &&
           WebKitContentBlocker::Settings::fromJSON(*velto::parseJSON(*saved)) == blocker->settings;
  }));
}

TEST_F(WebKitContentBlockerTest, StrictBlockingHearsPassesAllowancesAndTheUsersHosts) {
  auto blocker = make();
  // A `$document` rule blocks ads.test and its subdomains, and the `@@` rule exempts ok.ads.test.
  blocker->userFilters = WebKitUserFilters::parse("||ads.test^$document\n@@||ok.ads.test^$document\n");
  WebKitStores::StoreID profile = WebKitStores::ProfileStore{"Default"};
  WebKitStores::StoreID session = WebKitStores::PrivateStore{"Default", "t"};
  EXPECT_TRUE(blocker->strictBlocks("https://x.ads.test/", std::nullopt, profile));
  EXPECT_FALSE(blocker->strictBlocks("https://a.ok.ads.test/", std::nullopt, profile));
  // A pass lets later loads of that exact host through, only in the same store. "about:blank" does
  // not count as a pass, which is why `strictPasses` ends at 1.
  blocker->passStrict("https://x.ads.test/page", profile);
  blocker->passStrict("about:blank", profile);
  EXPECT_FALSE(blocker->strictBlocks("https://x.ads.test/other", std::nullopt, profile));
  EXPECT_TRUE(blocker->strictBlocks("https://y.x.ads.test/", std::nullopt, profile));
  EXPECT_TRUE(blocker->strictBlocks("https://x.ads.test/", std::nullopt, session));
  blocker->settings.allowedHosts = {"ads.test"};
  EXPECT_FALSE(blocker->strictBlocks("https://z.ads.test/", std::nullopt, session));
  blocker->settings = {};
  blocker->settings.enabled = false;
  EXPECT_FALSE(blocker->strictBlocks("https://z.ads.test/", std::nullopt, session));
  EXPECT_EQ(blocker->state()["strictPasses"].asInt(), 1);
}

TEST_F(WebKitContentBlockerTest, UserFilterRequestsAreLimitedAndAForcedOneIsOwed) {
  auto blocker = make();
  // Before `start`, even a forced refresh sends nothing.
  blocker->refreshUserFilters(true);
  EXPECT_EQ(asked_, 0);  // not started
  blocker->start();
  // `start` sends the first request itself. This refresh falls within the 30 s limit, so `asked_`
  // stays 1.
  blocker->refreshUserFilters(false);
  EXPECT_EQ(asked_, 1);
  // While a request is in flight, forced refreshes send nothing. They leave one forced request
  // owed, which is sent as soon as the reply comes.
  blocker->refreshUserFilters(true);
  blocker->refreshUserFilters(true);
  EXPECT_EQ(asked_, 1);
  answer(Value::object({{"content", "||a.test^\n##.x"}, {"enabled", true}, {"trusted", false}}));
  ASSERT_TRUE(settle([&] { return asked_ == 2 && blocker->userFilters.accepted == 2; }));
  answer(Value(), "no user filters");
  loop().runUntilIdle();
  EXPECT_EQ(asked_, 2);
  blocker->refreshUserFilters(false);  // a failure lifts the 30 s limit
  EXPECT_EQ(asked_, 3);
  answer(Value::object({{"content", "||a.test^\n##.x"}, {"enabled", true}}));
  loop().runUntilIdle();
  // Two seconds after the last success, the limit still holds, so nothing new is sent.
  loop().advance(std::chrono::seconds(2));  // the start's own request falls within 30 s
  EXPECT_EQ(asked_, 3);
  EXPECT_EQ(stateAsked_, 1);
  // With 31 s passed in all, the limit is over, so a plain refresh is sent.
  loop().advance(std::chrono::seconds(29));
  blocker->refreshUserFilters(false);
  EXPECT_EQ(asked_, 4);
}

TEST_F(WebKitContentBlockerTest, NewFiltersAreCachedAndEmptyOnesRemoveTheCache) {
  auto blocker = make();
  blocker->start();
  blocker->refreshUserFilters(false);
  answer(Value::object({{"content", "||a.test^\n"}, {"enabled", true}}));
  ASSERT_TRUE(settle([&] { return readFile("user-filters.json").has_value(); }));
  auto cached = WebKitUserFilters::fromJSON(*velto::parseJSON(*readFile("user-filters.json")));
  EXPECT_EQ(cached, blocker->userFilters);
  EXPECT_EQ(blocker->state()["userFilters"]["network"].asInt(), 1);

  blocker->refreshUserFilters(true);
  // Disabled filters remove the cache file and leave no filters.
  answer(Value::object({{"content", "||a.test^\n"}, {"enabled", false}}));
  ASSERT_TRUE(settle([&] { return !readFile("user-filters.json").has_value(); }));
  EXPECT_EQ(blocker->userFilters, WebKitUserFilters::none());

  blocker->refreshUserFilters(true);
  // Content made only of whitespace also leaves no filters.
  answer(Value::object({{"content", " \n\r\n "}, {"enabled", true}}));
  loop().runUntilIdle();
  EXPECT_EQ(blocker->userFilters, WebKitUserFilters::none());
}

TEST_F(WebKitContentBlockerTest, WaitersRunOnceWhenBothFlagsAreUp) {
  auto blocker = make();
  int ran = 0;
  blocker->waiters.push_back([&] { ++ran; });
  // Waiters run only once both `ready` and `extrasReady` are up, so flushing before `start` runs
  // nothing.
  blocker->flushWaiters();
  EXPECT_EQ(ran, 0);
  blocker->start();  // no bundle: empty lists and extras, both in force at once
  EXPECT_TRUE(blocker->ready);
  EXPECT_TRUE(blocker->extrasReady);
  EXPECT_EQ(ran, 1);
  // A waiter that has run is gone, so a second flush runs nothing.
  blocker->flushWaiters();
  EXPECT_EQ(ran, 1);
  auto state = blocker->state();
  EXPECT_EQ(state.asObject().size(), 20u);
  EXPECT_EQ(state["key"].asString(), "");
}

TEST_F(WebKitContentBlockerTest, CosmeticLookupsMergeTheIndexWithTheUsersFilters) {
  WebKitContentBlockerScripts scripts;
  // The index hides ".ad" and ".shared" everywhere and ".promo" on news.test, and unhides ".promo"
  // for shop.*. It also has regex entries, one of them an invalid pattern.
  auto part = WebKitCosmeticIndex::partFromJSON(
      R"({"hide":{"*":[".ad",".shared"],"news.test":[".promo"]},"unhide":{"shop.*":[".promo"]},
          "regexes":[["shop","^shop\\.",[".from-pattern"]],["x","(",[".bad-pattern"]],["y"]]})");
  ASSERT_TRUE(part);
  scripts.index.parts.push_back(*part);
  EXPECT_EQ(scripts.index.selectorCount(), 4u);
  auto user = WebKitUserFilters::parse("#@#.shared\nnews.test##div:has-text(x)\n");
  scripts.update(std::nullopt, scripts.index, user, {}, "k");
  auto reply = scripts.answer(Value::object({{"hostnames", Value::array({Value("Shop.News.test"), Value("news.test"),
                                                                           Value("test"), Value("*")})},
                                             {"entities", Value::array({Value("shop.news.*"), Value("shop.*")})}}));
  // ".shared" is unhidden by the user's exception, and ".promo" is unhidden for the entity shop.*.
  // ".from-pattern" matches "^shop\." against the lowercased hostname. The user's `:has-text` rule
  // arrives as procedural JSON.
  EXPECT_EQ(velto::JSONText(reply), R"({"css":[".ad",".from-pattern"],"procedural":["{\"selector\":\"div\",\"tasks\":[[\"has-text\",\"x\"]]}"]})");
  Value::Array many(65, Value("a.test"));
  // 65 hostnames is over the limit of 64, and a missing entities array fails too. Neither counts
  // as a lookup.
  EXPECT_TRUE(scripts.answer(Value::object({{"hostnames", Value(many)}, {"entities", Value::array()}})).isNull());
  EXPECT_TRUE(scripts.answer(Value::object({{"hostnames", Value::array()}})).isNull());
  // A well-formed request that matches nothing counts as a lookup but not as applied, which makes
  // 2 lookups and 1 applied.
  EXPECT_TRUE(scripts.answer(Value::object({{"hostnames", Value::array({Value("none.test")})}, {"entities", Value::array()}})).isNull());
  EXPECT_EQ(scripts.lookups, 2);
  EXPECT_EQ(scripts.applied, 1);
}

TEST_F(WebKitContentBlockerTest, ScriptsAreMadePerWorldWithTheGate) {
  // The fields in order are the page-world source with its gate marker, the isolated source, the
  // secret and the procedural source.
  WebKitScriptletSources sources{"main();/*velto-content-blocker-gate*/", "iso();", "sec/ret", "procedural();"};
  auto scripts = WebKitContentBlockerScripts::make(sources, {"trusted.test"}, true);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(scripts[0].world->isPage());
  // The secret arrives escaped by `jsonString`, and the trusted list follows the gate's check.
  EXPECT_THAT(scripts[0].source, ::testing::HasSubstr(R"(g.origins = []; })("sec\/ret");)"));
  EXPECT_THAT(scripts[0].source, ::testing::HasSubstr(R"(})(["trusted.test"]))"));
  EXPECT_EQ(scripts[1].world->name(), "VeltoContentBlocker");
  EXPECT_THAT(scripts[1].source, ::testing::StartsWith("iso();\nprocedural();\n(() => {"));
  sources.procedural.clear();
  sources.isolated.clear();
  // With the isolated and procedural sources empty, only the page-world script is made.
  EXPECT_EQ(WebKitContentBlockerScripts::make(sources, {}, true).size(), 1u);
}

}  // namespace
