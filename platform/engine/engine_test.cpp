/*
 * Tests the engine's exported vc_ functions, found by name with dlsym, along with its profiles,
 * events, run loop and tab services. The EngineTest fixture runs the process on virtual time with
 * a fresh data folder per test. start() brings up a test engine over that folder, and call() runs
 * one function, checks that its reply only comes once the main run loop turns, and parses that
 * single reply as a JSON object. The cases cover replies and errors, per-profile stored state,
 * hooks that delay, drop or refuse, event sinks, profile loading, app run and shutdown, restore
 * tags, tab groups and the bounded call record that leaves secrets out.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_delegate.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/tab.h"
#include "platform/engine/vc_functions.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace engine {
namespace {

using foundation::RunLoop;
namespace fs = std::filesystem;

struct Replies {
  std::vector<std::string> texts;
  static void collect(void* context, const char* text) {
    static_cast<Replies*>(context)->texts.push_back(text ? text : "<none>");
  }
};

// RTLD_DEFAULT searches the global symbol scope, so only functions exported from the loaded
// program resolve; an unknown name gives null.
vc_function lookUp(const char* name) { return reinterpret_cast<vc_function>(dlsym(RTLD_DEFAULT, name)); }

class EngineTest : public ::testing::Test {
 protected:
  // The main thread is adopted and the clock made virtual before any state is reset. The data
  // folder is named by process id and test name so no two tests share files.
  void SetUp() override {
    dispatch::adoptMainThread();
    foundation::Clock::useVirtualTime();
    appkit::testing::reset();
    testing::reset();
    dir_ = fs::temp_directory_path() / ("engine-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Pending main-queue work runs before the reset, so late replies land within this test.
    RunLoop::main().runUntilIdle();
    testing::reset();
    appkit::testing::reset();
    foundation::Clock::useRealTime();
    fs::remove_all(dir_);
  }
  std::shared_ptr<ZozuvIzirEngine> start(runtime::Id delegate = nullptr) {
    // Starts over the test's data folder with the Default profile directory; delegate defaults to
    // none.
    auto e = testing::start({"Velto", "--user-data-dir=" + dir_.string(), "--profile-directory=Default"}, delegate);
    EXPECT_TRUE(e);
    return e;
  }
  // path is the profile folder; args may be null for no arguments.
  velto::Value call(const char* name, const std::string& path, const char* args) {
    Replies replies;
    vc_function f = lookUp(name);
    EXPECT_TRUE(f) << name;
    if (!f) return {};
    f(path.c_str(), args, &Replies::collect, &replies);
    EXPECT_TRUE(replies.texts.empty()) << "replies come on a later turn of the main queue";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(replies.texts.size(), 1u);
    if (replies.texts.size() != 1) return {};
    auto parsed = velto::parseJSON(replies.texts[0]);
    EXPECT_TRUE(parsed.ok() && parsed->isObject()) << replies.texts[0];
    // A reply that doesn't parse gives an empty Value after the failed expectation.
    return parsed.ok() ? *parsed : velto::Value();
  }
  fs::path dir_;
};

TEST_F(EngineTest, FunctionsAreFoundByNameInTheDefaultNamespace) {
  EXPECT_NE(lookUp("vc_engine_set_event_sink"), nullptr);
  EXPECT_NE(lookUp("vc_zoom_set"), nullptr);
  EXPECT_EQ(lookUp("vc_no_such_function"), nullptr);
}

// Each case names an expected error text, or empty text for success. Null args run with no
// arguments, and a path that isn't a profile is named in the error.
TEST_F(EngineTest, EveryCallIsAnsweredOnceWithAnObject) {
  auto e = start();
  std::string path = e->defaultProfile()->path();
  struct Case {
    const char* name;
    std::string path;
    const char* args;
    std::string error;  // empty: success
  } cases[] = {
      {"vc_memory_trim", path, nullptr, ""},
      {"vc_zoom_set", path, "[]", "bad arguments"},
      {"vc_zoom_set", path, "{not json", "bad arguments"},
      {"vc_zoom_set", path, "{\"host\":\"a.com\"}", "bad arguments"},
      {"vc_zoom_list", dir_.string() + "/Profile Nobody", nullptr, "no profile at " + dir_.string() + "/Profile Nobody"},
  };
  for (const auto& c : cases) {
    velto::Value reply = call(c.name, c.path, c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(reply.find("error")) << c.name;
    } else {
      EXPECT_EQ(reply["error"], velto::Value(c.error)) << c.name << " " << (c.args ? c.args : "");
    }
  }
}

// Zoom levels set on one profile don't show on another, and the private session keeps its own
// levels apart and only in memory.
TEST_F(EngineTest, StateIsKeptPerProfileAndSurvivesARestart) {
  auto e = start();
  std::string personal = e->defaultProfile()->path();
  ProfileRef work;
  e->loadProfile("Profile Work", [&](ProfileRef p) { work = p; });
  RunLoop::main().runUntilIdle();
  ASSERT_TRUE(work);

  EXPECT_EQ(call("vc_zoom_set", personal, R"({"host":"a.com","level":2})")["ok"], velto::Value(true));
  call("vc_zoom_set", personal, R"({"host":"a.com","level":3,"offTheRecord":true})");
  EXPECT_EQ(call("vc_zoom_list", work->path(), nullptr)["levels"], velto::Value::object());
  EXPECT_EQ(call("vc_zoom_list", personal, R"({"offTheRecord":true})")["levels"]["a.com"], velto::Value(3));

  // A new engine over the same folder reads what the first one stored, but not the private session.
  testing::reset();
  e = start();
  EXPECT_EQ(call("vc_zoom_list", personal, nullptr)["levels"], velto::Value::object({{"a.com", 2}}));
  EXPECT_EQ(call("vc_zoom_list", personal, R"({"offTheRecord":true})")["levels"], velto::Value::object());

  // A set site setting reads back with isDefault false and puts its origin in the list; reset
  // removes the origin again.
  call("vc_site_settings_set", personal, R"({"origin":"https://a.com","type":"camera","value":"block"})");
  EXPECT_EQ(call("vc_site_settings_get", personal, R"({"origin":"https://a.com"})")["settings"]["camera"],
            velto::Value::object({{"value", "block"}, {"isDefault", false}}));
  EXPECT_EQ(call("vc_site_settings_origins", personal, nullptr)["origins"], velto::Value::array({"https://a.com"}));
  call("vc_site_settings_reset", personal, R"({"origin":"https://a.com"})");
  EXPECT_EQ(call("vc_site_settings_origins", personal, nullptr)["origins"], velto::Value::array());
}

TEST_F(EngineTest, TestsDelayDropAndRefuse) {
  auto e = start();
  std::string path = e->defaultProfile()->path();
  Replies replies;
  // The delay holds this one reply on virtual time: it isn't sent on idle, only once five virtual
  // seconds pass.
  testing::delayNextReply("vc_memory_trim", std::chrono::seconds(5));
  lookUp("vc_memory_trim")(path.c_str(), nullptr, &Replies::collect, &replies);
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(replies.texts.empty());
  RunLoop::main().advance(std::chrono::seconds(5));
  EXPECT_EQ(replies.texts.size(), 1u);

  // A dropped reply never comes, even after 60 seconds, yet the call is still recorded, so calls()
  // counts both trims.
  testing::dropNextReply("vc_memory_trim");
  lookUp("vc_memory_trim")(path.c_str(), nullptr, &Replies::collect, &replies);
  RunLoop::main().advance(std::chrono::seconds(60));
  EXPECT_EQ(replies.texts.size(), 1u);
  EXPECT_EQ(testing::calls().size(), 2u);

  // A refused name makes loadProfile complete with null. refused starts non-null, so the check
  // shows that the completion set it.
  testing::refuseProfile("Profile Refused");
  ProfileRef refused = std::make_shared<ZozuvIzirProfile>("x", "x", false);
  bool loaded = false;
  e->loadProfile("Profile Refused", [&](ProfileRef p) { refused = p; loaded = true; });
  RunLoop::main().runUntilIdle();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(refused, nullptr);
  // Refusing an already loaded profile's path makes calls on it fail with "profile refused".
  testing::refuseProfile(path);
  EXPECT_EQ(call("vc_zoom_list", path, nullptr)["error"], velto::Value("profile refused"));
}

TEST_F(EngineTest, EventsReachTheInstalledSink) {
  start();
  EXPECT_FALSE(testing::hasEventSink());
  testing::emitEvent("history.changed", velto::Value::object());  // no sink: nothing happens
  struct Seen {
    std::vector<std::pair<std::string, std::string>> events;
  } seen;
  // The setter is resolved by name in the same way as the functions above.
  auto setter = reinterpret_cast<void (*)(vc_event_sink_fn, void*)>(dlsym(RTLD_DEFAULT, "vc_engine_set_event_sink"));
  ASSERT_TRUE(setter);
  setter([](void* context, const char* name, const char* data) {
    static_cast<Seen*>(context)->events.emplace_back(name ? name : "", data ? data : "<none>");
  }, &seen);
  testing::emitEvent("history.changed", velto::Value::object({{"profile", "/p/Default"}}));
  testing::emitRawEvent("bookmarks.changed", nullptr);
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0], (std::pair<std::string, std::string>{"history.changed", R"({"profile":"/p/Default"})"}));
  EXPECT_EQ(seen.events[1].second, "<none>");
}

TEST_F(EngineTest, ProfilesLoadOnDemandAndGoOffTheRecord) {
  auto e = start();
  EXPECT_EQ(e->defaultProfile()->name(), "Default");
  EXPECT_TRUE(fs::is_directory(e->defaultProfile()->path()));
  std::vector<ProfileRef> got;
  // Two loads of one name share a profile, while a name that climbs out of the data folder
  // ("../escape") loads nothing.
  e->loadProfile("Profile A", [&](ProfileRef p) { got.push_back(p); });
  e->loadProfile("Profile A", [&](ProfileRef p) { got.push_back(p); });
  e->loadProfile("../escape", [&](ProfileRef p) { got.push_back(p); });
  EXPECT_TRUE(got.empty()) << "completions run on the main queue";
  RunLoop::main().runUntilIdle();
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[2], nullptr);
  EXPECT_EQ(got[0]->path(), (dir_ / "Profile A").string());

  ProfileRef otr;
  std::optional<std::string> error;
  // The private profile of Profile A keeps A's name and comes with no error.
  e->offTheRecordProfileFor(got[0], [&](ProfileRef p, std::optional<std::string> err) { otr = p; error = err; });
  RunLoop::main().runUntilIdle();
  ASSERT_TRUE(otr);
  EXPECT_TRUE(otr->offTheRecord());
  EXPECT_EQ(otr->name(), "Profile A");
  EXPECT_FALSE(error);

  // Releasing a profile destroys it and its private profile, and it can no longer be found by its
  // path.
  e->releaseProfile(got[0]);
  EXPECT_TRUE(got[0]->destroyed());
  EXPECT_TRUE(otr->destroyed());
  EXPECT_EQ(e->profileAtPath(got[0]->path()), nullptr);
}

// An app delegate and an engine delegate as the program has them.
TEST_F(EngineTest, RunStartsTheDelegateAndReturnsWhenTheAppTerminates) {
  // This test runs on real time; TearDown sets real time again as well.
  foundation::Clock::useRealTime();
  // The delegate class answers both engine selectors, and the run must call engineDidStart after
  // launching finishes and engineWillShutDown before it returns.
  runtime::Class& cls = runtime::Class::define("EngineTestDelegate", &runtime::Object::rootClass());
  std::vector<std::string> order;
  cls.method(sel::engineDidStart, [&](runtime::Object&) {
    order.push_back("didStart");
    EXPECT_TRUE(appkit::NSApplication::shared().isFinishedLaunching());
    EXPECT_EQ(ZozuvIzirEngine::sharedEngine()->chromiumVersion().empty(), false);
    // Terminating is queued for a later main-queue turn rather than done inside the callback; the
    // run then ends and returns 0.
    dispatch::Queue::main().async([] { appkit::NSApplication::shared().terminate(nullptr); });
  });
  cls.method(sel::engineWillShutDown, [&](runtime::Object&) { order.push_back("willShutDown"); });
  auto delegate = std::make_shared<runtime::Object>(cls);
  std::string dataDir = "--user-data-dir=" + dir_.string();
  const char* argv[] = {"Velto", dataDir.c_str(), nullptr};
  EXPECT_EQ(ZozuvIzirEngine::runWithArgc(2, argv, delegate), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"didStart", "willShutDown"}));
  EXPECT_TRUE(appkit::NSApplication::shared().isTerminated());
  // switchValue gives the value of --user-data-dir without its prefix.
  EXPECT_EQ(ZozuvIzirEngine::sharedEngine()->switchValue("user-data-dir"), dir_.string());
}

TEST_F(EngineTest, AnUnusableDataFolderEndsTheRunWithOne) {
  // The data folder path runs through a regular file, so no folder can be made there and the run
  // returns 1 without any delegate.
  std::string file = (fs::temp_directory_path() / ("engine-test-file-" + std::to_string(::getpid()))).string();
  ASSERT_TRUE(velto::files::atomicReplace(file, "x").ok());
  std::string arg = "--user-data-dir=" + file + "/sub";
  const char* argv[] = {"Velto", arg.c_str(), nullptr};
  EXPECT_EQ(ZozuvIzirEngine::runWithArgc(2, argv, nullptr), 1);
  fs::remove(file);
}

// Most functions answer on a later main-queue turn, but vc_tab_history_generation answers inside
// the call, including when its arguments don't parse.
TEST_F(EngineTest, TheHistoryGenerationAnswersBeforeTheCallReturns) {
  auto e = start();
  std::string path = e->defaultProfile()->path();
  std::deque<Replies> kept;  // replies that come later still need their context
  auto atOnce = [&](const char* name, const char* args) {
    // A deque never moves its existing elements on emplace_back, so each Replies keeps the address
    // handed out as context.
    Replies& replies = kept.emplace_back();
    lookUp(name)(path.c_str(), args, &Replies::collect, &replies);
    return replies.texts;
  };
  // A fresh profile's generation is "1"; once nullopt is set, the answer tells the caller to read
  // the marker.
  EXPECT_EQ(atOnce("vc_tab_history_generation", nullptr), std::vector<std::string>{R"({"generation":"1"})"});
  testing::setHistoryGeneration(path, std::nullopt);
  EXPECT_EQ(atOnce("vc_tab_history_generation", nullptr), std::vector<std::string>{R"({"fromMarker":true})"});
  // Failures answer at once too, and the other functions still answer later.
  EXPECT_EQ(atOnce("vc_tab_history_generation", "not json"), std::vector<std::string>{R"({"error":"bad arguments"})"});
  EXPECT_TRUE(atOnce("vc_zoom_list", nullptr).empty());
  RunLoop::main().runUntilIdle();
  // setAnswersAtOnce makes vc_zoom_list reply inside the call as well.
  testing::setAnswersAtOnce("vc_zoom_list", true);
  EXPECT_EQ(atOnce("vc_zoom_list", nullptr).size(), 1u);
  // A test's delay wins over answering at once.
  testing::delayNextReply("vc_tab_history_generation", std::chrono::seconds(1));
  EXPECT_TRUE(atOnce("vc_tab_history_generation", nullptr).empty());
  RunLoop::main().advance(std::chrono::seconds(1));
  EXPECT_EQ(kept.back().texts.size(), 1u);
}

TEST_F(EngineTest, TaggedTabsKeepTheirHistoryForTheirRestoreKey) {
  auto e = start();
  ProfileRef profile = e->defaultProfile();
  auto window = e->newBrowserWindow(profile, "normal");
  TabRef tab = window->openTab("", profile, true);
  testing::commitNavigation(tab, "https://a.test/1");
  testing::commitNavigation(tab, "https://a.test/2#top");
  std::string tag = R"({"tab":)" + std::to_string(tab->tabId()) + R"(,"key":"ab"})";
  // Tagging writes the history file at once, before the tab closes.
  EXPECT_EQ(call("vc_tab_restore_tag", profile->path(), tag.c_str())["ok"], velto::Value(true));
  // The file is named by the key's bytes in upper-case hex.
  fs::path file = fs::path(profile->path()) / "Velto Tab History" / "6162";
  auto read = velto::files::readBounded(file.string(), 1 << 20);
  ASSERT_EQ(read.status, velto::files::ReadStatus::ok);
  auto saved = velto::parseJSON(read.contents);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ((*saved)["version"], velto::Value(1));
  EXPECT_EQ((*saved)["url"], velto::Value("https://a.test/2#top"));
  // "1" is the generation a profile's state gets on first use.
  EXPECT_EQ((*saved)["generation"], velto::Value("1"));

  // Closing the tab saves where it ended; taking the key hands back the state to restore from.
  testing::commitNavigation(tab, "https://a.test/3");
  // Closing writes the file again with the tab's final state.
  tab->close();
  velto::Value taken = call("vc_tab_restore_take", profile->path(), R"({"key":"ab"})");
  ASSERT_TRUE(taken["state"].isString());
  TabRef restored = window->restoreTab(taken["state"].asString(), profile, false);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->url(), "https://a.test/3");
  // Three entries: /1, /2#top and /3.
  EXPECT_EQ(restored->navigationEntries().asArray().size(), 3u);

  // An unknown key's file, an empty key, an unknown tab id, and a private session for both tag and
  // take.
  struct Case {
    const char* function;
    std::string args;
    const char* error;
  } cases[] = {
      {"vc_tab_restore_take", R"({"key":"zz"})", "no saved history"},
      {"vc_tab_restore_take", R"({"key":""})", "bad arguments"},
      {"vc_tab_restore_tag", R"({"tab":999999,"key":"k"})", "no such tab"},
      {"vc_tab_restore_tag", R"({"tab":)" + std::to_string(restored->tabId()) + R"(,"key":"k","offTheRecord":true})",
       "private profile"},
      {"vc_tab_restore_take", R"({"key":"ab","offTheRecord":true})", "private profile"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.function, profile->path(), c.args.c_str())["error"], velto::Value(c.error)) << c.args;
  }

  // A link swapped in for the saved file, or for the folder, is not followed.
  fs::path elsewhere = dir_ / "elsewhere.json";
  ASSERT_TRUE(velto::files::atomicReplace(elsewhere.string(), R"({"version":1,"state":"stolen"})").ok());
  fs::remove(file);
  // The saved file is now a link to elsewhere; take must refuse it rather than read through it.
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(call("vc_tab_restore_take", profile->path(), R"({"key":"ab"})")["error"], velto::Value("no saved history"));
  fs::path folder = fs::path(profile->path()) / "Velto Tab History";
  // Next the whole folder becomes a link to other, where a file for "ab" waits; take still
  // refuses.
  fs::rename(folder, dir_ / "moved");
  fs::create_directories(dir_ / "other");
  fs::create_symlink(dir_ / "other", folder);
  ASSERT_TRUE(velto::files::atomicReplace((dir_ / "other" / "6162").string(), R"({"version":1,"state":"x"})").ok());
  EXPECT_EQ(call("vc_tab_restore_take", profile->path(), R"({"key":"ab"})")["error"], velto::Value("no saved history"));
  TabRef tagged = window->openTab("", profile, true);
  testing::commitNavigation(tagged, "https://b.test/");
  // Key "b" maps to the file name "62"; the save stops at the folder check, so nothing appears in
  // other.
  std::string tagB = R"({"tab":)" + std::to_string(tagged->tabId()) + R"(,"key":"b"})";
  call("vc_tab_restore_tag", profile->path(), tagB.c_str());
  EXPECT_FALSE(fs::exists(dir_ / "other" / "62")) << "no history is written through the link";
}

// The first group call makes g1 before any watch, so nothing is reported. The second, again with
// group "", makes g2, moves b into it, drops the empty g1 and reports.
TEST_F(EngineTest, GroupsOfAWatchedStripAreReportedToTheSink) {
  auto e = start();
  ProfileRef profile = e->defaultProfile();
  auto window = e->newBrowserWindow(profile, "normal");
  TabRef a = window->openTab("", profile, true);
  TabRef b = window->openTab("", profile, false);
  // The strip id that findStrip matches for this window and profile.
  long strip = window->chromeWindowIdForProfile(profile);
  struct Seen {
    std::vector<std::string> events;
  } seen;
  // A lambda without captures converts to the C sink type; the collected events reach it through
  // the context pointer.
  vc_engine_set_event_sink([](void* context, const char* name, const char* data) {
    static_cast<Seen*>(context)->events.push_back(std::string(name) + " " + data);
  }, &seen);
  std::string group = R"({"window":)" + std::to_string(strip) + R"(,"tabs":[)" + std::to_string(b->tabId()) +
                      R"(],"group":"","title":"Work","collapsed":1})";
  EXPECT_EQ(call("vc_tabs_group", profile->path(), group.c_str())["group"], velto::Value("g1"));
  EXPECT_TRUE(seen.events.empty()) << "nothing is reported before the strips are watched";
  call("vc_tabs_watch", profile->path(), nullptr);
  call("vc_tabs_group", profile->path(), group.c_str());
  ASSERT_EQ(seen.events.size(), 1u);
  std::string expected = "tabs.strip " + velto::JSONText(velto::Value::object(
      {{"profile", profile->path()},
       {"window", strip},
       {"groups", velto::Value::array({velto::Value::object({{"id", "g2"}, {"title", "Work"}, {"color", "grey"}, {"collapsed", true}})})},
       {"tabs", velto::Value::array({velto::Value::object({{"tab", a->tabId()}, {"group", nullptr}}),
                                     velto::Value::object({{"tab", b->tabId()}, {"group", "g2"}})})},
       {"activePickedOnClose", false}}));
  EXPECT_EQ(seen.events[0], expected) << "moving the tab into a new group left the first one empty, so it is gone";
  std::string stranger = R"({"window":)" + std::to_string(strip) + R"(,"tabs":[999999]})";
  EXPECT_EQ(call("vc_tabs_group", profile->path(), stranger.c_str())["error"], velto::Value("no such tab"));
  // A negative window id is rejected before any window is searched.
  EXPECT_EQ(call("vc_tabs_group", profile->path(), R"({"window":-5,"tabs":[1]})")["error"], velto::Value("no such window"));

  // A closed window's strip reports once that it is gone.
  seen.events.clear();
  window->close();
  // The report expected matches the closed message stripClosed sends for a watched profile whose
  // strip had a record.
  EXPECT_EQ(seen.events, std::vector<std::string>{"tabs.strip " + velto::JSONText(velto::Value::object(
                             {{"profile", profile->path()}, {"window", strip}, {"closed", true}}))});
}

TEST_F(EngineTest, TheCallRecordIsATestsOwnBoundedAndHoldsNoSecret) {
  auto e = start();
  std::string path = e->defaultProfile()->path();
  // Recording starts on for a test engine. Once it is off, neither function calls nor tab calls
  // are kept.
  EXPECT_TRUE(testing::recordingCalls()) << "a started test engine records";
  testing::recordCalls(false);
  call("vc_memory_trim", path, nullptr);
  TabRef tab = ZozuvIzirTab::make(e->defaultProfile());
  tab->find("x", true);
  EXPECT_TRUE(testing::calls().empty());
  EXPECT_TRUE(testing::tabCalls().empty());

  testing::recordCalls(true);
  // Ten calls more than the limit: the oldest ten fall out, so the first one kept has i equal to
  // 10.
  for (size_t i = 0; i < testing::kCallRecordLimit + 10; ++i) {
    std::string args = R"({"i":)" + std::to_string(i) + "}";
    call("vc_memory_trim", path, args.c_str());
  }
  auto recorded = testing::calls();
  ASSERT_EQ(recorded.size(), testing::kCallRecordLimit);
  EXPECT_EQ(recorded.front().argsJSON, R"({"i":10})") << "the oldest go first";

  // Secrets reach the engine as "...Hex" members; the record keeps the rest, names what it left
  // out, and keeps nothing of text it can't read.
  const std::string secretHex = "73336372337421";  // "s3cr3t!"
  // Members ending in Hex are removed wherever they are nested and listed in withheld by dotted
  // path. Text that doesn't parse keeps nothing and is listed as "<unreadable>".
  struct Case {
    std::string args;
    const char* kept;
    std::vector<std::string> withheld;
  } cases[] = {
      {R"({"origin":"https://a.com","username":"ann","passwordHex":")" + secretHex + R"("})",
       R"({"origin":"https://a.com","username":"ann"})", {"passwordHex"}},
      {R"({"card":{"name":"Ann","numberHex":")" + secretHex + R"("},"list":[{"pinHex":")" + secretHex + R"("}]})",
       R"({"card":{"name":"Ann"},"list":[{}]})", {"card.numberHex", "list.pinHex"}},
      {R"({"passwordHex":")" + secretHex, "", {"<unreadable>"}},
  };
  for (const auto& c : cases) {
    // Turning recording off then on empties the record, so each case sees exactly one call.
    testing::recordCalls(false);
    testing::recordCalls(true);
    Replies replies;
    lookUp("vc_passwords_add")(path.c_str(), c.args.c_str(), &Replies::collect, &replies);
    RunLoop::main().runUntilIdle();
    auto calls = testing::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argsJSON, c.kept);
    EXPECT_EQ(calls[0].withheld, c.withheld);
    EXPECT_TRUE(calls[0].hadArgs);
    // Neither the hex nor its readable form may appear in any recorded text.
    for (const auto& text : {calls[0].argsJSON, calls[0].function, calls[0].profilePath}) {
      EXPECT_EQ(text.find(secretHex), std::string::npos) << c.args;
      EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << c.args;
    }
  }
  // The engine still got the secret it was given.
  EXPECT_EQ(call("vc_passwords_list", path, nullptr)["passwords"].asArray().size(), 1u);

  // A reset turns recording off and empties the record.
  testing::reset();
  EXPECT_FALSE(testing::recordingCalls());
  EXPECT_TRUE(testing::calls().empty());
}

// originForURL lowercases the host and drops the default port, user info, path and query. It gives
// empty text for about:, file: and URLs that don't parse.
TEST(EngineTabTest, OriginsOfAddresses) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Example.com/path?q", "https://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:8080/x", "http://example.com:8080"},
      {"https://user:pw@host.test/", "https://host.test"},
      {"about:blank", ""},
      {"file:///etc/hosts", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ZozuvIzirTab::originForURL(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {
TEST(EngineClassesTest, EngineViewClassesAreFoundByNameBeforeUse) {
  // View and window classes are looked up by name at run time, and the contents view must derive
  // from NSView.
  runtime::Class* contents = runtime::Class::named("WebContentsViewCocoa");
  ASSERT_NE(contents, nullptr);
  EXPECT_TRUE(contents->isSubclassOf(appkit::NSView::runtimeClass()));
  EXPECT_NE(runtime::Class::named("NativeWidgetMacFramelessNSWindow"), nullptr);
}
}  // namespace
}  // namespace engine
