#include "import/importer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <lz4.h>

#include <filesystem>
#include <map>

#include "import/firefox/key_database_testing.h"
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
    return [&asked, answers](const BrowserDefinition::KeychainItem& item) -> velto::SecretBytes {
      asked.push_back(item.service);
      auto it = answers.find(item.service);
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
  importer.unlock("chrome", "", [&](const BrowserDefinition::KeychainItem&) {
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

// One plain session log as the browsers write it now (version 3, ending with the marker that
// says it is whole): a normal window with one tab.
std::string sessionLog() {
  std::string b = "SNSS";
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
  };
  put(3, 4);
  auto record = [&](uint8_t id, const std::string& payload) {
    put(payload.size() + 1, 2);
    b += static_cast<char>(id);
    b += payload;
  };
  auto ints = [](std::initializer_list<int32_t> v) {
    std::string p;
    for (int32_t x : v)
      for (int i = 0; i < 4; ++i) p += static_cast<char>(static_cast<uint32_t>(x) >> (8 * i));
    return p;
  };
  record(9, ints({1, 0}));
  record(0, ints({1, 7}));
  std::string url = "https://tab.example/";
  std::string nav = ints({0, 7, 0, static_cast<int32_t>(url.size())}) + url;
  while (nav.size() % 4) nav += '\0';
  record(6, nav + ints({0}));
  record(255, "");
  return b;
}

// Each kind's file damaged in turn: that kind alone gives a warning, every other kind arrives.
TEST(Importer, ADamagedFileCostsOnlyItsOwnKind) {
  const std::vector<ImportKind> kinds = {ImportKind::bookmarks, ImportKind::history, ImportKind::tabs,
                                         ImportKind::passwords, ImportKind::cookies};
  auto arrived = [](const ImportResult& r, ImportKind k) {
    switch (k) {
      case ImportKind::bookmarks: return r.bookmarks && r.bookmarks->children && !r.bookmarks->children->empty();
      case ImportKind::history: return r.historyCount > 0;
      case ImportKind::tabs: return !r.tabs.empty();
      case ImportKind::passwords: return !r.credentials.empty();
      default: return !r.cookies().empty();
    }
  };
  struct Profile {
    const char* browser;
    std::map<ImportKind, std::string> files;
  };
  auto makeChrome = [](const Scratch& s) {
    std::string p = "config/google-chrome/Default/";
    s.write(p + "Bookmarks", R"({"roots":{"bookmark_bar":{"type":"folder","children":[{"type":"url","name":"A","url":"https://a/"}]}}})");
    testing::makeDatabase(s.path(p + "History"), std::string(testing::kChromiumHistorySchema) +
                                                     "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time)"
                                                     " VALUES ('https://a/', 'A', 1, 0, 13300000000000000);");
    s.write(p + "Sessions/Session_1", sessionLog());
    testing::makeDatabase(s.path(p + "Login Data"), "CREATE TABLE logins(origin_url, username_value, password_value, signon_realm);"
                                                    "INSERT INTO logins VALUES('https://a/', 'u', 'pw', 'https://a/');");
    testing::makeDatabase(s.path(p + "Cookies"), "CREATE TABLE cookies(host_key, name, value, path);"
                                                 "INSERT INTO cookies VALUES('a.example', 'n', 'v', '/');");
  };
  auto makeFirefox = [](const Scratch& s) {
    std::string p = "home/.mozilla/firefox/x/";
    s.write("home/.mozilla/firefox/profiles.ini", "[Profile0]\nName=x\nPath=x\nDefault=1\n");
    std::filesystem::create_directories(s.path(p));
    testing::makeDatabase(s.path(p + "places.sqlite"),
                          "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url, title, visit_count, last_visit_date, typed, hidden);"
                          "INSERT INTO moz_places VALUES(1, 'https://f/', 'F', 1, 1700000000000000, 0, 0);"
                          "CREATE TABLE moz_bookmarks(id, type, fk, parent, position, title, dateAdded, guid);"
                          "INSERT INTO moz_bookmarks VALUES(1, 2, NULL, 0, 0, '', 0, 'root________'),"
                          "(2, 2, NULL, 1, 0, '', 0, 'menu________'), (3, 1, 1, 2, 0, 'F', 0, 'b');");
    std::string json = R"({"windows":[{"tabs":[{"entries":[{"url":"https://t/"}]}]}]})";
    std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(json.size()))), '\0');
    packed.resize(static_cast<size_t>(LZ4_compress_default(json.data(), packed.data(), static_cast<int>(json.size()),
                                                           static_cast<int>(packed.size()))));
    std::string container = std::string("mozLz40", 8) + std::string(1, static_cast<char>(json.size())) + std::string(3, '\0');
    s.write(p + "sessionstore.jsonlz4", container + packed);
    testing::keys::makeKey4(s.path(p + "key4.db"), "");
    s.write(p + "logins.json", R"({"logins":[{"hostname":"https://f","encryptedUsername":")" + testing::keys::field("u") +
                                   R"(","encryptedPassword":")" + testing::keys::field("p") + R"("}]})");
    testing::makeDatabase(s.path(p + "cookies.sqlite"), "CREATE TABLE moz_cookies(host, name, value, path, originAttributes);"
                                                        "INSERT INTO moz_cookies VALUES('f.example', 'n', 'v', '/', '');");
  };
  struct Case {
    const char* browser;
    const char* profile;
    ImportKind kind;
    const char* file;
  } cases[] = {
      {"chrome", "Default", ImportKind::bookmarks, "config/google-chrome/Default/Bookmarks"},
      {"chrome", "Default", ImportKind::history, "config/google-chrome/Default/History"},
      {"chrome", "Default", ImportKind::tabs, "config/google-chrome/Default/Sessions/Session_1"},
      {"chrome", "Default", ImportKind::passwords, "config/google-chrome/Default/Login Data"},
      {"chrome", "Default", ImportKind::cookies, "config/google-chrome/Default/Cookies"},
      {"firefox", "x", ImportKind::tabs, "home/.mozilla/firefox/x/sessionstore.jsonlz4"},
      {"firefox", "x", ImportKind::passwords, "home/.mozilla/firefox/x/logins.json"},
      {"firefox", "x", ImportKind::cookies, "home/.mozilla/firefox/x/cookies.sqlite"},
  };
  for (bool truncate : {true, false}) {
    for (const auto& c : cases) {
      Scratch s;
      makeChrome(s);
      makeFirefox(s);
      std::string damaged = s.path(c.file);
      std::string bytes = testing::readAll(damaged);
      if (truncate) {
        bytes.resize(bytes.size() / 2);
      } else {
        for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
      }
      s.write(c.file, bytes);
      Importer importer(BrowserDiscovery(std::nullopt, "", nullptr, nullptr, s.path("home"), s.path("config")));
      try {
        importer.unlock(c.browser, "", [](const BrowserDefinition::KeychainItem& item) -> velto::SecretBytes {
          throw ImportError::notFound("No " + item.service + " item in the Keychain");
        });
      } catch (const ImportError&) {
        // No Secret Service item: said so, and the "v10" key is kept.
      }
      std::string label = std::string(c.browser) + " " + c.file + (truncate ? " truncated" : " corrupt");
      ImportResult r = importer.importData(c.browser, c.profile, kinds, {}, ImportObserver::silent(), Cancellation());
      for (ImportKind k : kinds) {
        if (std::string(c.browser) == "firefox" && k == ImportKind::bookmarks && c.kind != k) continue;
        EXPECT_EQ(arrived(r, k), k != c.kind) << label << ": " << rawText(k);
      }
      bool warned = false;
      for (const auto& w : r.warnings) {
        EXPECT_EQ(w.kind, c.kind) << label << ": " << w.message;
        warned |= w.kind == c.kind;
      }
      EXPECT_TRUE(warned) << label;
    }
  }
}

}  // namespace
}  // namespace velto_import
