#include "import/importer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "import/test_support.h"

namespace velto_import {
namespace {

using testing::Scratch;

struct ChromeFixture {
  Scratch s;
  ChromeFixture() {
    s.write("AS/Google/Chrome/Default/Bookmarks",
            R"({"roots":{"bookmark_bar":{"type":"folder","children":[{"type":"url","name":"A","url":"https://a/"},
               {"type":"url","name":"B","url":"https://b/"}]}}})");
    testing::makeDatabase(s.path("AS/Google/Chrome/Default/History"),
                          std::string(testing::kChromiumHistorySchema) +
                              "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time) VALUES "
                              "('https://a/', 'A', 1, 0, 13300000000000000);");
  }
  Importer importer() const { return Importer(BrowserDiscovery(s.path("AS"), "company.thebrowser.dia", nullptr, nullptr)); }
};

struct Reports {
  std::vector<std::string> lines;
  ImportObserver observer() {
    return ImportObserver(1000, [this](const ImportProgress& p) {
      lines.push_back(std::string(rawText(p.kind)) + " " + std::string(rawText(p.phase)) + " " +
                      std::to_string(p.processed));
    });
  }
};

TEST(Importer, RunsKindsOnceInTheirOrderWithOneStartAndEndEach) {
  ChromeFixture f;
  Importer importer = f.importer();
  Reports reports;
  Cancellation cancellation;
  ImportResult r = importer.importData(
      "chrome", "Default", {ImportKind::cookies, ImportKind::history, ImportKind::bookmarks, ImportKind::cookies,
                            ImportKind::spaces},
      {}, reports.observer(), cancellation);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"bookmarks start 0", "bookmarks end 2", "history start 0",
                                                     "history end 1", "cookies start 0", "cookies end 0",
                                                     "spaces start 0", "spaces end 0"}));
  ASSERT_TRUE(r.bookmarks.has_value());
  EXPECT_EQ(r.bookmarks->linkCount(), 2);
  EXPECT_EQ(r.historyCount, 1);
  ASSERT_EQ(r.importCore.size(), 1u);
  EXPECT_EQ(r.importCore[0].outcome, ImportCoreRead::Outcome::ok);
  // Cookies need the browser's key; Chromium browsers have no spaces.
  EXPECT_EQ(r.failed, (std::vector<ImportKind>{ImportKind::cookies, ImportKind::spaces}));
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], (ImportWarning{ImportKind::cookies, ImportWarning::Code::locked,
                                          "Unlock Google Chrome to import cookies"}));
  EXPECT_EQ(r.warnings[1].message, "Google Chrome has no spaces to import");
  EXPECT_EQ(r.profile->name, "Default");
}

TEST(Importer, NotFoundIsAnEmptyWarningAndFailedHistoryReportsItsEnd) {
  Scratch s;
  s.write("AS/Google/Chrome/Default/Preferences", "{}");
  s.write("AS/Google/Chrome/Default/History", "not a database at all, but long enough to be read as one......");
  Importer importer(BrowserDiscovery(s.path("AS"), "", nullptr, nullptr));
  Reports reports;
  ImportResult r = importer.importData("chrome", "Default", {ImportKind::bookmarks, ImportKind::history}, {},
                                       reports.observer(), Cancellation());
  EXPECT_EQ(r.failed, std::vector<ImportKind>{ImportKind::history});
  EXPECT_EQ(r.warnings[0], (ImportWarning{ImportKind::bookmarks, ImportWarning::Code::empty, "No bookmarks in this profile"}));
  EXPECT_EQ(r.importCore[0].outcome, ImportCoreRead::Outcome::notFound);
  EXPECT_EQ(r.warnings[1].code, ImportWarning::Code::unreadable);
  EXPECT_EQ(reports.lines, (std::vector<std::string>{"bookmarks start 0", "bookmarks end 0", "history end 0"}));
}

TEST(Importer, RefusesUnknownBrowsersSafariAndCancelledImports) {
  ChromeFixture f;
  Importer importer = f.importer();
  auto failure = [&](const std::string& id, const std::string& profile, const Cancellation& c) -> std::string {
    try {
      importer.importData(id, profile, {ImportKind::bookmarks}, {}, ImportObserver::silent(), c);
      return "no failure";
    } catch (const ImportError& e) {
      return e.code() + ": " + e.description();
    }
  };
  Cancellation none;
  EXPECT_EQ(failure("netscape", "Default", none), "notFound: Unknown browser netscape");
  EXPECT_EQ(failure("safari", "Default", none), "unsupported: Safari imports come from its export archive");
  EXPECT_EQ(failure("chrome", "../../x", none), "notFound: Unknown profile");
  Cancellation cancelled;
  cancelled.cancel();
  EXPECT_EQ(failure("chrome", "Default", cancelled), "cancelled: Import cancelled");

  // A cancellation while a kind runs lets that kind finish; the next one never starts.
  Cancellation during;
  std::vector<std::string> seen;
  ImportObserver observer(1000, [&](const ImportProgress& p) {
    seen.push_back(std::string(rawText(p.kind)) + " " + std::string(rawText(p.phase)));
    if (p.kind == ImportKind::bookmarks && p.phase == ImportProgress::Phase::start) during.cancel();
  });
  EXPECT_THROW(importer.importData("chrome", "Default", {ImportKind::bookmarks, ImportKind::history}, {}, observer, during),
               ImportError);
  EXPECT_EQ(seen, (std::vector<std::string>{"bookmarks start", "bookmarks end"}));
}

TEST(Importer, UnlockTriesFallbacksOnlyPastMissingItems) {
  ChromeFixture f;
  Importer importer = f.importer();
  std::vector<std::string> asked;
  auto keychain = [&](std::map<std::string, std::optional<ImportError>> answers) {
    return [&asked, answers](const std::string& service, const std::string&) -> velto::SecretBytes {
      asked.push_back(service);
      auto it = answers.find(service);
      if (it != answers.end() && it->second) throw *it->second;
      return velto::SecretBytes::fromString("peanuts");
    };
  };
  importer.unlock("chrome", "", keychain({{"Chrome Safe Storage", ImportError::notFound("No Chrome Safe Storage item in the Keychain")}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"Chrome Safe Storage", "Google Chrome Safe Storage"}));
  EXPECT_TRUE(importer.isUnlocked("chrome"));

  asked.clear();
  importer.forgetKeys();
  EXPECT_THROW(importer.unlock("chrome", "", keychain({{"Chrome Safe Storage", ImportError::locked("Access to Chrome Safe Storage was denied")}})),
               ImportError);
  EXPECT_EQ(asked, std::vector<std::string>{"Chrome Safe Storage"});
  EXPECT_FALSE(importer.isUnlocked("chrome"));

  // Forgetting while the keychain is asked wins over the unlock.
  importer.unlock("chrome", "", [&](const std::string&, const std::string&) {
    importer.forgetKeys();
    return velto::SecretBytes::fromString("peanuts");
  });
  EXPECT_FALSE(importer.isUnlocked("chrome"));

  importer.unlock("firefox", "", keychain({}));
  EXPECT_TRUE(importer.isUnlocked("firefox"));
  importer.unlock("safari", "", keychain({}));
  EXPECT_FALSE(importer.isUnlocked("safari"));
  EXPECT_THROW(importer.unlock("nope", "", keychain({})), ImportError);

  // With the key held, passwords reach the reader (which finds no files here) instead of the lock.
  importer.unlock("chrome", "", keychain({}));
  ImportResult r = importer.importData("chrome", "Default", {ImportKind::passwords}, {}, ImportObserver::silent(), Cancellation());
  EXPECT_EQ(r.warnings[0].code, ImportWarning::Code::empty);
}

TEST(Importer, CountsReadAsSentences) {
  EXPECT_EQ(Importer::count(1, "cookie"), "1 cookie");
  EXPECT_EQ(Importer::count(0, "cookie"), "0 cookies");
  EXPECT_EQ(Importer::count(3, "saved card"), "3 saved cards");
}

}  // namespace
}  // namespace velto_import

namespace velto_import {
namespace {

TEST(Importer, FirefoxCookiesLeaveContainersOutWithAWarning) {
  testing::Scratch s;
  s.write("AS/Firefox/profiles.ini", "[Profile0]\nName=default\nPath=p\nDefault=1\n");
  s.write("AS/Firefox/p/times.json", "{}");
  testing::makeDatabase(s.path("AS/Firefox/p/cookies.sqlite"),
                        "CREATE TABLE moz_cookies(id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '',"
                        " name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER,"
                        " creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER);"
                        "INSERT INTO moz_cookies(name, value, host, path, expiry, lastAccessed, creationTime, isSecure,"
                        " isHttpOnly, sameSite) VALUES ('sid', 'abc', '.a.example', '/', 1800000000, 1700000000000000,"
                        " 1600000000000000, 1, 0, 1);"
                        "INSERT INTO moz_cookies(originAttributes, name, value, host, path) VALUES"
                        " ('^userContextId=1', 'c', 'v', 'b', '/'), ('^privateBrowsingId=1', 'p', 'v', 'c', '/');");
  Importer importer(BrowserDiscovery(s.path("AS"), "", nullptr, nullptr));
  ImportResult r = importer.importData("firefox", "p", {ImportKind::cookies}, {}, ImportObserver::silent(), Cancellation());
  ASSERT_EQ(r.cookieCount(), 1);
  const Cookie& c = r.cookies()[0];
  EXPECT_EQ(c.value->view(), "abc");
  EXPECT_EQ(c.expires, 1800000000000.0);
  EXPECT_EQ(c.created, 1600000000000.0);
  EXPECT_EQ(c.sameSite, "lax");
  EXPECT_TRUE(c.secure);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].message, "2 cookies from containers or private windows weren't imported");
  EXPECT_TRUE(r.failed.empty());
}

}  // namespace
}  // namespace velto_import

namespace velto_import {
namespace {

TEST(Importer, FilesThatArentFilesNeverHangAnImport) {
  testing::Scratch s;
  s.write("AS/Google/Chrome/Default/Preferences", "{}");
  std::string profile = s.path("AS/Google/Chrome/Default");
  ASSERT_EQ(mkfifo((profile + "/Bookmarks").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((profile + "/History").c_str(), 0600), 0);
  std::filesystem::create_directories(profile + "/Sessions");
  ASSERT_EQ(mkfifo((profile + "/Sessions/Session_13300000000000000").c_str(), 0600), 0);
  Importer importer(BrowserDiscovery(s.path("AS"), "", nullptr, nullptr));
  ImportResult r = importer.importData("chrome", "Default", {ImportKind::bookmarks, ImportKind::history, ImportKind::tabs},
                                       {}, ImportObserver::silent(), Cancellation());
  EXPECT_EQ(r.failed, (std::vector<ImportKind>{ImportKind::bookmarks, ImportKind::history, ImportKind::tabs}));
  EXPECT_EQ(r.warnings[2].message, "Couldn't read Session_13300000000000000");
}

}  // namespace
}  // namespace velto_import
