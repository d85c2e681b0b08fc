// The tab history files without a page: names, the record format, reading files that are links,
// truncated, too big or stale, saves of discarded pages on the virtual clock, clearing, deleting
// and making a profile again, pruning; and the other page-free parts of the tab core: the error
// pages' texts and colours, failures on a tab without a web view, the finder's stepping and the
// passkey answers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "platform/foundation/foundation_test_support.h"
#include "webkit/webkit_finder.h"
#include "webkit/webkit_passkeys.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_tab_history.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velto::Value;
using Saved = WebKitTabHistory::Saved;

std::string readFile(const fs::path& path) {
  // Reads the whole file as bytes; a missing file reads as the empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& contents) {
  // Creates the parent folders, so a test can place a record where no save has run.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

class Recorder : public WebKitTabDelegate {
 public:
  // Collects each delegate event with its payload, in the order they arrive.
  void webKitTab(WebKitTab&, const std::string& event, const Value& payload) override {
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, Value>> events;
};

class WebKitTabHistoryTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    // Each test gets its own folder, named by process id and test name, and points
    // testingDataFolder at it.
    VirtualTimeTest::SetUp();
    folder_ = fs::temp_directory_path() /
              ("velto-tab-history-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes anything a previous run with the same name left behind.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    WebKitTabHistory::testingDataFolder() = folder_.string();
  }
  void TearDown() override {
    // Draining first ensures no queued file task runs after the folder is removed or the data
    // folder is reset.
    WebKitTabHistory::drain();
    VirtualTimeTest::TearDown();
    // An empty value points the history back at the real data folder.
    WebKitTabHistory::testingDataFolder().clear();
    fs::remove_all(folder_);
  }
  fs::path history() const { return folder_ / "WebKit Tab History"; }
  fs::path recordOf(const std::string& profile, const std::string& key) const {
    // Builds the expected path by hand from hex, independent of WebKitTabHistory::file.
    return history() / ("p" + WebKitTabHistory::hex(profile)) / WebKitTabHistory::hex(key);
  }
  // What take answers once its read came back.
  std::optional<Saved> take(const std::string& profile, const std::string& key, const std::string& url) {
    // The answer arrives in two hops: draining lets the file task finish, and running the loop
    // delivers the main-queue callback; the expectation catches a callback that never ran.
    std::optional<Saved> answer;
    bool answered = false;
    WebKitTabHistory::take(profile, key, url, [&](std::optional<Saved> saved) {
      answer = std::move(saved);
      answered = true;
    });
    WebKitTabHistory::drain();
    loop().runUntilIdle();
    EXPECT_TRUE(answered);
    return answer;
  }
  // A tab whose page is discarded: its record comes from the discarded state, no web view needed.
  std::shared_ptr<WebKitTab> discardedTab(const std::string& profile, const std::string& key, const std::string& url,
                                          const std::string& state) {
    auto tab = std::make_shared<WebKitTab>();
    tab->setProfile(profile);
    tab->setTransferKey(key);
    // The discarded page is captured at the profile's generation at creation time, so a tab made
    // before a clear carries the older generation.
    tab->life.discarded = WebKitDiscardedPage{state, url, WebKitTabHistory::gate().generation(profile)};
    // Kept in tabs_ so the tab outlives the calls that only borrow it.
    tabs_.push_back(tab);
    return tab;
  }
  fs::path folder_;
  std::vector<std::shared_ptr<WebKitTab>> tabs_;
};

TEST_F(WebKitTabHistoryTest, FolderAndFileNamesAreTheUpperCaseHexOfTheirUTF8AndPrivateProfilesHaveNone) {
  struct Case {
    const char* profile;
    const char* key;
    std::optional<std::string> file;  // relative to the history folder
  };
  // The empty profile gives the bare "p" folder; "Café" shows each UTF-8 byte as two digits. An
  // empty key, "incognito" and "incognito@Work" have no path.
  const Case cases[] = {
      {"", "tab-1", "p/7461622D31"},
      {"Work", "tab-1", "p576F726B/7461622D31"},
      {"Café", "k", "p436166C3A9/6B"},
      {"Work", "", std::nullopt},
      {"incognito", "tab-1", std::nullopt},
      {"incognito@Work", "tab-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = WebKitTabHistory::file(c.profile, c.key);
    if (!c.file) {
      EXPECT_FALSE(file) << c.profile << " " << c.key;
      continue;
    }
    ASSERT_TRUE(file) << c.profile;
    EXPECT_EQ(*file, (history() / *c.file).string());
  }
  // The marker is named after the profile folder and sits beside it in the history folder.
  EXPECT_EQ(*WebKitTabHistory::marker("Work", "cleared"), (history() / "p576F726B.cleared").string());
  EXPECT_FALSE(WebKitTabHistory::marker("incognito", "cleared"));
}

TEST_F(WebKitTabHistoryTest, ARecordReadsBackOnlyWhenWellFormedAndNotOlderThanTheLastClear) {
  // The length 9 is given explicitly so the leading NUL doesn't end the string; the NUL and 0xFF
  // bytes check the base64 round trip.
  const std::string state("\x00\x01state\xff", 9);
  std::string good = WebKitTabHistory::record("https://a.test/", state, std::nullopt);
  std::string stamped = WebKitTabHistory::record("https://a.test/", state, "EPOCH-2");
  auto back = WebKitTabHistory::read(good, std::nullopt, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, "https://a.test/");
  EXPECT_EQ(back->state, state);
  EXPECT_EQ(velto::parseJSON(good).value()["version"], Value(int64_t(1)));
  // Without a clear, the record has no epoch key at all.
  EXPECT_EQ(velto::parseJSON(good).value().find("epoch"), nullptr);

  struct Case {
    std::string bytes;
    std::optional<std::string> cleared;
    bool forgotten;
    bool kept;
  };
  // The epoch must match the cleared text exactly; a record without an epoch fails once any clear
  // exists. Version must be the integer 1; "AA==" is valid base64; a top-level array and a
  // half-truncated record are refused.
  const Case cases[] = {
      {stamped, "EPOCH-2", false, true},
      {stamped, "EPOCH-3", false, false},  // written before a later clear
      {good, "EPOCH-2", false, false},     // written before any clear
      {good, std::nullopt, true, false},   // the profile was deleted
      {R"({"version":2,"url":"https://a.test/","state":""})", std::nullopt, false, false},
      {R"({"version":1.5,"url":"https://a.test/","state":""})", std::nullopt, false, false},
      {R"({"version":"1","url":"https://a.test/","state":""})", std::nullopt, false, false},
      {R"({"url":"https://a.test/","state":""})", std::nullopt, false, false},
      {R"({"version":1,"state":""})", std::nullopt, false, false},
      {R"({"version":1,"url":"https://a.test/","state":"not base64!"})", std::nullopt, false, false},
      {R"({"version":1,"url":"https://a.test/","state":"AA=="})", std::nullopt, false, true},
      {R"([1])", std::nullopt, false, false},
      {good.substr(0, good.size() / 2), std::nullopt, false, false},  // truncated
  };
  for (const auto& c : cases)
    EXPECT_EQ(WebKitTabHistory::read(c.bytes, c.cleared, c.forgotten).has_value(), c.kept) << c.bytes;
}

TEST_F(WebKitTabHistoryTest, TheSamePageIsTheSameURLUpToItsFirstFragment) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Only the fragment is ignored; a different query string means a different page.
  const Case cases[] = {{"https://a.test/p#one", "https://a.test/p#two", true},
                        {"https://a.test/p", "https://a.test/p#top", true},
                        {"https://a.test/p", "https://a.test/q", false},
                        {"https://a.test/p?x=1#f", "https://a.test/p?x=2#f", false}};
  for (const auto& c : cases) EXPECT_EQ(WebKitTabHistory::samePage(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(WebKitTabHistoryTest, RecordsInALinkATruncatedOrOversizedFileOrForAnotherPageAreAbsent) {
  const std::string url = "https://a.test/page";
  // Records are placed directly: a good one, one cut by three bytes, and one reached only through
  // a link to a file outside the history folder.
  std::string record = WebKitTabHistory::record(url, "state", std::nullopt);
  writeFile(recordOf("Files", "good"), record);
  writeFile(recordOf("Files", "cut"), record.substr(0, record.size() - 3));
  writeFile(folder_ / "elsewhere" / "record", record);
  fs::create_symlink(folder_ / "elsewhere" / "record", recordOf("Files", "linked"));
  // A profile folder that is a link is never read through either.
  fs::create_directories(history());
  // The profile "Linked" has a link in its folder's place, pointing at a folder that holds a valid
  // record under hex("k").
  fs::create_symlink(folder_ / "elsewhere", history() / ("p" + WebKitTabHistory::hex("Linked")));
  fs::copy_file(folder_ / "elsewhere" / "record", folder_ / "elsewhere" / WebKitTabHistory::hex("k"));
  {
    std::ofstream big(recordOf("Files", "big"), std::ios::binary);
    big << record;
    // The file is the record plus kLimit spaces, so it is over the limit by the record's size.
    big << std::string(WebKitTabHistory::kLimit, ' ');
  }

  // A fragment on the requested URL still matches the saved page.
  ASSERT_TRUE(take("Files", "good", url + "#frag"));
  // A second take of the same key still succeeds, because take binds no key.
  EXPECT_EQ(take("Files", "good", url)->state, "state");
  EXPECT_FALSE(take("Files", "good", "https://a.test/other"));
  EXPECT_FALSE(take("Files", "cut", url));
  EXPECT_FALSE(take("Files", "linked", url));
  EXPECT_FALSE(take("Linked", "k", url));
  EXPECT_FALSE(take("Files", "big", url));
  EXPECT_FALSE(take("Files", "missing", url));
  // A private profile is answered before any file is read.
  EXPECT_FALSE(take("incognito", "good", url));
  // Nothing refused was changed.
  EXPECT_EQ(readFile(folder_ / "elsewhere" / "record"), record);
  EXPECT_TRUE(fs::is_symlink(recordOf("Files", "linked")));
}

TEST_F(WebKitTabHistoryTest, SavesWaitTwoAndAHalfSecondsAfterTheLastNavigationAndWriteOnce) {
  // The timeline: the first schedule at 0 s, a second at 1 s restarts the wait, nothing exists at
  // 3 s, and the write lands at 3.5 s.
  auto tab = discardedTab("Debounce", "tab-1", "https://a.test/", "S1");
  WebKitTabHistory::scheduleSave(*tab);
  loop().advance(1s);
  WebKitTabHistory::scheduleSave(*tab);
  loop().advance(2s);  // 3 s after the first, 2 s after the second
  // Draining after each advance lets a write queued by the timer land before the check.
  WebKitTabHistory::drain();
  EXPECT_FALSE(fs::exists(recordOf("Debounce", "tab-1")));
  loop().advance(500ms);
  WebKitTabHistory::drain();
  ASSERT_TRUE(fs::exists(recordOf("Debounce", "tab-1")));
  auto saved = WebKitTabHistory::read(readFile(recordOf("Debounce", "tab-1")), std::nullopt, false);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->state, "S1");
  // Once the timer has fired, the tab's pending save handle is empty.
  EXPECT_FALSE(tab->life.historySave);
  // A key this run wrote is never restored from its file again in this run.
  EXPECT_FALSE(take("Debounce", "tab-1", "https://a.test/"));
}

// flushAll writes each waiting tab without any time passing on the virtual clock, then waits for
// the queue.
TEST_F(WebKitTabHistoryTest, QuittingWritesEveryPendingSave) {
  std::vector<std::shared_ptr<WebKitTab>> pending;
  for (const char* key : {"q1", "q2", "q3"}) {
    pending.push_back(discardedTab("Quit", key, std::string("https://a.test/") + key, key));
    WebKitTabHistory::scheduleSave(*pending.back());
  }
  WebKitTabHistory::flushAll();
  for (const char* key : {"q1", "q2", "q3"}) {
    auto saved = WebKitTabHistory::read(readFile(recordOf("Quit", key)), std::nullopt, false);
    ASSERT_TRUE(saved) << key;
    EXPECT_EQ(saved->state, key);
  }
}

TEST_F(WebKitTabHistoryTest, AfterAClearOldRecordsAndPagesFromBeforeItStayAwayAndNewOnesCarryTheEpoch) {
  const std::string url = "https://a.test/";
  // A record with no epoch is already on disk, and a save is pending for a tab captured at
  // generation 0.
  writeFile(recordOf("Clear", "old"), WebKitTabHistory::record(url, "old", std::nullopt));
  auto before = discardedTab("Clear", "before", url, "before");
  WebKitTabHistory::scheduleSave(*before);
  bool done = false;
  WebKitTabHistory::clear("Clear", [&] { done = true; });
  // Draining runs endHistory; running the loop delivers done on the main queue.
  WebKitTabHistory::drain();
  loop().runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_FALSE(fs::exists(recordOf("Clear", "old")));
  std::string epoch = readFile(history() / ("p" + WebKitTabHistory::hex("Clear") + ".cleared"));
  // The cleared marker holds 36 bytes of text, later compared with the record's epoch.
  EXPECT_EQ(epoch.size(), 36u);
  // The pending save was dropped; a page stamped before the clear can't write any more.
  EXPECT_FALSE(before->life.historySave);
  // The tab "before" carries generation 0 while the profile is now at 1, so this save writes
  // nothing.
  WebKitTabHistory::saveNow(*before);
  // Made after the clear, this tab carries the new generation and may write.
  auto after = discardedTab("Clear", "after", url, "after");
  WebKitTabHistory::saveNow(*after);
  WebKitTabHistory::drain();
  EXPECT_FALSE(fs::exists(recordOf("Clear", "before")));
  auto record = velto::parseJSON(readFile(recordOf("Clear", "after")));
  ASSERT_TRUE(record);
  // The new record's epoch equals the marker's text exactly.
  EXPECT_EQ((*record)["epoch"], Value(epoch));
  // A record written before the clear (no epoch) that turns up again is ignored.
  writeFile(recordOf("Clear", "stale"), WebKitTabHistory::record(url, "stale", std::nullopt));
  // A record with no epoch placed after the clear is refused.
  EXPECT_FALSE(take("Clear", "stale", url));
  writeFile(recordOf("Clear", "fresh"), WebKitTabHistory::record(url, "fresh", epoch));
  // The same kind of record carrying the current epoch is accepted.
  EXPECT_TRUE(take("Clear", "fresh", url));
}

TEST_F(WebKitTabHistoryTest, ADeletedProfileKeepsNoHistoryUntilAProfileOfThatNameIsMadeAgain) {
  const std::string url = "https://a.test/";
  writeFile(recordOf("Gone", "k"), WebKitTabHistory::record(url, "s", std::nullopt));
  // forget writes the forgotten marker and removes the profile's folder with its record.
  WebKitTabHistory::forget("Gone");
  WebKitTabHistory::drain();
  const fs::path forgotten = history() / ("p" + WebKitTabHistory::hex("Gone") + ".forgotten");
  EXPECT_TRUE(fs::exists(forgotten));
  EXPECT_FALSE(fs::exists(recordOf("Gone", "k")));
  auto tab = discardedTab("Gone", "k2", url, "s");
  WebKitTabHistory::scheduleSave(*tab);
  // scheduleSave refuses the forgotten profile, so no save is pending.
  EXPECT_FALSE(tab->life.historySave);
  writeFile(recordOf("Gone", "k3"), WebKitTabHistory::record(url, "s", std::nullopt));
  // take refuses from the in-memory forgotten set before reading the file placed above.
  EXPECT_FALSE(take("Gone", "k3", url));

  // A new profile of that name: the marker goes and its tabs keep history again.
  WebKitTabHistory::profileMade("Gone");
  WebKitTabHistory::drain();
  EXPECT_FALSE(fs::exists(forgotten));
  auto fresh = discardedTab("Gone", "k4", url, "new");
  WebKitTabHistory::saveNow(*fresh);
  WebKitTabHistory::drain();
  EXPECT_TRUE(fs::exists(recordOf("Gone", "k4")));
}

TEST_F(WebKitTabHistoryTest, PrivateProfilesGetNoFoldersMarkersOrRecords) {
  auto tab = discardedTab("incognito@Work", "k", "https://a.test/", "s");
  WebKitTabHistory::scheduleSave(*tab);
  WebKitTabHistory::saveNow(*tab);
  WebKitTabHistory::clear("incognito@Work");
  WebKitTabHistory::forget("incognito@Work");
  WebKitTabHistory::drain();
  // Every path is none for a private profile, so not even the history folder is created.
  EXPECT_FALSE(fs::exists(history()));
}

TEST_F(WebKitTabHistoryTest, TheFirstSaveOfAProfileInARunPrunesEntriesOlderThanNinetyDays) {
  const fs::path old = recordOf("Prune", "old");
  const fs::path recent = recordOf("Prune", "recent");
  writeFile(old, "x");
  writeFile(recent, "y");
  auto age = [](const fs::path& path, double days) {
    struct timespec times[2];
    // Sets both access and modification time to now minus the given number of days at 86400
    // seconds each.
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - static_cast<time_t>(days * 86400);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // 91 days is over the 90-day limit and 89 days is under it.
  age(old, 91);
  age(recent, 89);
  // The profile's first save in this run prunes its folder.
  WebKitTabHistory::saveNow(*discardedTab("Prune", "first", "https://a.test/", "s"));
  WebKitTabHistory::drain();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
  writeFile(old, "x");
  age(old, 91);
  WebKitTabHistory::saveNow(*discardedTab("Prune", "second", "https://a.test/", "s"));
  WebKitTabHistory::drain();
  // The second save of the same profile doesn't prune, so the freshly aged file survives.
  EXPECT_TRUE(fs::exists(old)) << "pruned once per run";
}

TEST_F(WebKitTabHistoryTest, AProfileFolderInALinksPlaceIsNeitherWrittenThroughNorEmptied) {
  fs::create_directories(folder_ / "victim");
  writeFile(folder_ / "victim" / "keep", "mine");
  fs::create_directories(history());
  fs::create_symlink(folder_ / "victim", history() / ("p" + WebKitTabHistory::hex("Swapped")));
  // Opening the profile folder refuses the link, so nothing is written into the folder it points
  // at.
  WebKitTabHistory::saveNow(*discardedTab("Swapped", "k", "https://a.test/", "s"));
  WebKitTabHistory::drain();
  EXPECT_FALSE(fs::exists(folder_ / "victim" / WebKitTabHistory::hex("k")));
  // The clear unlinks the link itself and leaves the folder it points at untouched.
  WebKitTabHistory::clear("Swapped");
  WebKitTabHistory::drain();
  EXPECT_EQ(readFile(folder_ / "victim" / "keep"), "mine");
  EXPECT_FALSE(fs::exists(history() / ("p" + WebKitTabHistory::hex("Swapped"))));
}

// ---- error pages

webkit::NSError urlError(long code) { return {webkit::NSURLErrorDomain, code, "failed", ""}; }

TEST(WebKitErrorPages, EachErrorTellsItsHeadingSummaryCodeAndSuggestion) {
  struct Case {
    webkit::NSError error;
    const char* host;
    const char* heading;
    const char* summaryStart;
    const char* code;
    bool suggests;
  };
  // The host is HTML-escaped ("a&b" becomes "a&amp;b"), and so is the failing URL in the -1201
  // summary; the WebKit-domain error 101 reads as an invalid response.
  const Case cases[] = {
      {urlError(-1003), "a&b", "This site can\u2019t be reached",
       "<strong>a&amp;b</strong>\u2019s server IP address could not be found.", "ERR_NAME_NOT_RESOLVED", true},
      {urlError(-1004), "127.0.0.1", "This site can\u2019t be reached", "<strong>127.0.0.1</strong> refused to connect.",
       "ERR_CONNECTION_REFUSED", true},
      {urlError(-1005), "h", "This site can\u2019t be reached", "The connection was reset.", "ERR_CONNECTION_RESET", true},
      {urlError(-1007), "h", "This page isn\u2019t working", "<strong>h</strong> redirected you too many times.",
       "ERR_TOO_MANY_REDIRECTS", false},
      {urlError(-1201), "h", "This site can\u2019t be reached", "The webpage at <strong>https://h/&lt;x&gt;</strong>",
       "ERR_FAILED", false},
      {{webkit::WebKitErrorDomain, 101, "no", ""}, "h", "This page isn\u2019t working",
       "<strong>h</strong> sent an invalid response.", "ERR_FAILED", false},
  };
  for (const auto& c : cases) {
    NetError described = WebKitTab::netError(c.error, c.host, "https://h/<x>");
    EXPECT_EQ(described.heading, c.heading) << c.error.code;
    // Only the start of each summary is checked.
    EXPECT_EQ(described.summary.rfind(c.summaryStart, 0), 0u) << described.summary;
    EXPECT_EQ(described.code, c.code);
    EXPECT_EQ(described.suggestion.has_value(), c.suggests) << c.error.code;
  }
}

TEST(WebKitErrorPages, NoNetworkShowsTheOfflinePageOtherFailuresTheNetworkErrorPage) {
  WebKitErrorPage offline = WebKitTab::errorPage("https://news.test/a", urlError(-1009), "blue", "TOKEN");
  EXPECT_EQ(offline.title, "news.test \u00B7 No internet");
  // The Retry link carries the token given to errorPage.
  EXPECT_NE(offline.html.find("href=\"velto-page://page/reload/TOKEN\">Retry</a>"), std::string::npos);
  EXPECT_NE(offline.html.find("Wi\u2011Fi"), std::string::npos);
  EXPECT_NE(offline.html.find(WebKitTab::themeVariables("blue")), std::string::npos);
  // The "blue" page carries the theme variables and no data-theme attribute; the "incognito" page
  // below starts with data-theme="dark".
  EXPECT_EQ(offline.html.find("<html data-theme"), std::string::npos);

  WebKitErrorPage dark = WebKitTab::errorPage("https://news.test/a", urlError(-1020), "incognito", "T");
  EXPECT_EQ(dark.html.rfind("<!doctype html><html data-theme=\"dark\" style=\"", 0), 0u);

  WebKitErrorPage refused = WebKitTab::errorPage("http://127.0.0.1:9/", urlError(-1004), "blue", "T2");
  EXPECT_EQ(refused.title, "127.0.0.1");
  EXPECT_NE(refused.html.find("<h1>This site can\u2019t be reached</h1>"), std::string::npos);
  EXPECT_NE(refused.html.find("<li>Checking the connection</li><li>Checking the proxy and the firewall</li>"),
            std::string::npos);
  EXPECT_NE(refused.html.find(">Reload</a>"), std::string::npos);
  // The refused-connection page doesn't carry the swatch colours checked for the offline page.
  EXPECT_EQ(refused.html.find("light-dark(rgb("), std::string::npos) << "the page colour is the offline page's";

  WebKitErrorPage file = WebKitTab::errorPage("file:///gone/x.html", urlError(-1100), std::nullopt, "T3");
  // A file URL's title is the whole URL, with no host to show.
  EXPECT_EQ(file.title, "file:///gone/x.html");
  WebKitErrorPage otherDomain = WebKitTab::errorPage("https://h.test/", {"Other", 5, "", ""}, std::nullopt, "T");
  // An error from an unknown domain reads as an invalid response from the host.
  EXPECT_NE(otherDomain.html.find("<strong>h.test</strong> sent an invalid response."), std::string::npos);
}

TEST(WebKitErrorPages, PageColoursMixTheSwatchTowardsPaperAndBlack) {
  // The full variable string for "blue", light and dark values per variable.
  EXPECT_EQ(WebKitTab::themeVariables("blue"),
            "--bg:light-dark(rgb(226 233 233),rgb(13 26 35));--text:light-dark(rgb(14 29 39),rgb(229 235 234));"
            "--text-2:light-dark(rgb(14 29 39 / .68),rgb(229 235 234 / .68));--text-3:light-dark(rgb(14 29 39 / "
            ".46),rgb(229 235 234 / .45));--primary:light-dark(rgb(24 49 66),rgb(176 205 221));--primary-text:light-"
            "dark(rgb(226 233 233),rgb(13 26 35))");
  EXPECT_EQ(WebKitTab::themeVariables("incognito").rfind("--bg:light-dark(rgb(234 233 226),rgb(26 26 26))", 0), 0u);
  EXPECT_EQ(WebKitTab::themeVariables("incognito"), WebKitTab::themeVariables("neutral"));
  // An unknown theme and no theme both give the empty string.
  EXPECT_EQ(WebKitTab::themeVariables("teal"), "");
  EXPECT_EQ(WebKitTab::themeVariables(std::nullopt), "");
}

class WebKitTabFailures : public foundation::testing::VirtualTimeTest {};

TEST_F(WebKitTabFailures, CancelledAndInterruptedLoadsReportNothingButTheirNavigation) {
  struct Case {
    webkit::NSError error;
    bool reported;
  };
  // -999 isn't reported in the URL domain or in another domain, nor are WebKit errors 102 and 204;
  // 101 and a refused connection are reported with their URL, code and text.
  const Case cases[] = {{urlError(-999), false},
                        {{"Other", -999, "", ""}, false},
                        {{webkit::WebKitErrorDomain, 102, "", ""}, false},
                        {{webkit::WebKitErrorDomain, 204, "", ""}, false},
                        {{webkit::WebKitErrorDomain, 101, "blocked", "https://a.test/x"}, true},
                        {{webkit::NSURLErrorDomain, -1004, "refused", "http://127.0.0.1:9/"}, true}};
  for (const auto& c : cases) {
    auto tab = std::make_shared<WebKitTab>();
    auto recorder = std::make_shared<Recorder>();
    tab->delegate = recorder;
    tab->failed(c.error, false);
    // Events may be posted asynchronously, so the loop runs before the recorder is checked.
    loop().runUntilIdle();
    // A failure counts as reported only when the first event is "loadError".
    bool reported = !recorder->events.empty() && recorder->events.front().first == "loadError";
    EXPECT_EQ(reported, c.reported) << c.error.domain << " " << c.error.code;
    if (reported) {
      const Value& payload = recorder->events.front().second;
      EXPECT_EQ(payload["url"], Value(c.error.failingURL));
      EXPECT_EQ(payload["code"], Value(int64_t(c.error.code)));
      EXPECT_EQ(payload["text"], Value(c.error.localizedDescription));
    }
  }
}

// ---- the source listing

TEST(WebKitSourceListing, EachLineIsANumberedEscapedRowUnderATitleWithoutTheScheme) {
  // "\r\n" counts as one line break, so the blank line makes row 2 empty and the trailing newline
  // adds an empty row 4; the title drops the scheme and escapes the query.
  std::string page = WebKitTab::sourcePage("<p class=\"x\">a & b</p>\r\n\n'q'\n", "https://h.test/path?a=<1>");
  EXPECT_NE(page.find("<title>view-source:h.test/path?a=&lt;1&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<table>\n<tr><td class=n>1</td><td class=l>&lt;p class=&quot;x&quot;&gt;a &amp; b&lt;/p&gt;</td></tr>\n"
                      "<tr><td class=n>2</td><td class=l></td></tr>\n<tr><td class=n>3</td><td class=l>&#39;q&#39;</td></tr>\n"
                      "<tr><td class=n>4</td><td class=l></td></tr>\n</table></body></html>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<input type=\"checkbox\" id=\"w\"><label for=\"w\">Line wrap</label>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// ---- find and passkeys

TEST(WebKitFinder, ThePositionStartsAtTheFirstMatchAndStepsRoundByDirection) {
  struct Case {
    int64_t active, count;
    bool forward, fresh;
    int64_t position;
  };
  // The position wraps: 3 of 3 forward goes to 1, 1 of 3 backward goes to 3, a fresh search starts
  // at 1, active 0 backward gives 1, and no matches gives 0.
  const Case cases[] = {{3, 3, true, false, 1},  {1, 3, false, false, 3}, {2, 3, true, false, 3},
                        {2, 3, false, false, 1}, {2, 3, true, true, 1},   {0, 5, false, false, 1},
                        {4, 0, true, false, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(WebKitFinder::stepped(c.active, c.count, c.forward, c.fresh), c.position)
        << c.active << "/" << c.count << (c.forward ? " forward" : " backward");
}

TEST(WebKitPasskeys, WithoutTheEntitlementBothAnswerEntitlementRequiredAndNothingIsAsked) {
  EXPECT_EQ(Value(WebKitPasskeys::access()), Value(Value::Object{{"entitled", false}, {"status", "entitlementRequired"}}));
  using State = WebKitPasskeys::State;
  // The first missing condition decides the status: the entitlement, then device configuration,
  // then the authorization state.
  EXPECT_EQ(WebKitPasskeys::status(false, false, State::authorized), "entitlementRequired");
  EXPECT_EQ(WebKitPasskeys::status(true, false, State::authorized), "deviceNotConfigured");
  EXPECT_EQ(WebKitPasskeys::status(true, true, State::denied), "denied");
  EXPECT_EQ(WebKitPasskeys::status(true, true, State::authorized), "authorized");
  EXPECT_EQ(WebKitPasskeys::status(true, true, State::other), "notDetermined");
}

}  // namespace
