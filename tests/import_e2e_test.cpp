// The browser program run with a UI bundle that imports from a folder laid out as another
// browser's own: it lists the browser and its profiles, imports bookmarks and history with
// progress events, cancels a streamed import, imports cookies and hands them to the page engine,
// and leaves every file of the source browser (its write-ahead logs included) as it was. Then
// profiles the real Chromium and Firefox wrote (tests/data/import): v11 cookies opened with the
// secret Chromium keeps in the Secret Service (the private one this test runs under, through
// scripts/with-secret-service) and logins behind a Firefox primary password.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "import/firefox/key_database_testing.h"
#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_testing.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string rather than an
// error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs one or more semicolon-separated statements. The ASSERT only returns from this helper, not
// from the caller, so a failing statement marks the test failed while the caller goes on.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// Each test gets a fresh scratch folder laid out as an application-support folder. It holds a
// chrome profile "Default" with bookmarks, a live history database and a profile name, and a
// firefox profile "Profiles/p" with one cookie.
class ImportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/velto-import-e2e-XXXXXX";
    scratch_ = mkdtemp(pattern);
    support_ = scratch_ / "source/Library/Application Support";
    // Passed to the program as VELTO_INSTANCE so it looks for other browsers under support_
    // instead of under its HOME.
    instance_ = "importSourceDir=" + support_.string();
    fs::path chrome = support_ / "Google/Chrome/Default";
    fs::create_directories(chrome);
    // Two url nodes, one nested inside folder "Sub", so the bundle's recursive count gives
    // "bookmarks 2".
    std::ofstream(chrome / "Bookmarks") << R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[
      {"type":"url","name":"One","url":"https://one.example/","date_added":"13300000000000000"},
      {"type":"folder","name":"Sub","children":[{"type":"url","name":"Two","url":"https://two.example/"}]}]}}})";
    // Names profile "Default" as "Personal", which the listing prints as "Default=Personal".
    std::ofstream(support_ / "Google/Chrome/Local State") << R"({"profile":{"info_cache":{"Default":{"name":"Personal"}}}})";

    // The other browser still runs: its history sits partly in a write-ahead log it holds open.
    ASSERT_EQ(sqlite3_open((chrome / "History").c_str(), &history_), SQLITE_OK);
    // With WAL mode and autocheckpoint off, every committed row stays in History-wal rather than
    // the main file. Because history_ stays open until TearDown, the log is still there while the
    // program runs.
    exec(history_, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                   "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER,"
                   " typed_count INTEGER, last_visit_time INTEGER, hidden INTEGER DEFAULT 0);");
    // All 100000 inserts go in one transaction; separate autocommits would make SetUp far slower.
    std::string rows = "BEGIN;";
    // last_visit_time grows with i, so i = 99999 (time 13300000000099999) is the newest row, which
    // the test expects first in the 100-row result.
    for (int i = 0; i < 100000; ++i) {
      rows += "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time) VALUES ('https://h.example/" +
              std::to_string(i) + "', 'page', 1, 0, " + std::to_string(13300000000000000 + i) + ");";
    }
    exec(history_, rows + "COMMIT;");

    // profiles.ini maps Profile0 to Path=Profiles/p, and that path is the profile id the bundle
    // passes to importData.
    fs::path firefox = support_ / "Firefox/Profiles/p";
    fs::create_directories(firefox);
    std::ofstream(support_ / "Firefox/profiles.ini") << "[Profile0]\nName=default\nPath=Profiles/p\nDefault=1\n";
    sqlite3* cookies = nullptr;
    ASSERT_EQ(sqlite3_open((firefox / "cookies.sqlite").c_str(), &cookies), SQLITE_OK);
    // The cookie value is a marker: the test checks that it never appears in the JSON that
    // importData returns.
    exec(cookies, "CREATE TABLE moz_cookies(id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '',"
                  " name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER,"
                  " creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER);"
                  "INSERT INTO moz_cookies(name, value, host, path, expiry, isSecure, isHttpOnly, sameSite)"
                  " VALUES ('sid', 'secret-cookie-value', '.a.example', '/', 1900000000, 1, 1, 1);");
    // This database uses the default rollback journal and is closed here, so it leaves no side
    // files beside cookies.sqlite.
    sqlite3_close(cookies);
  }
  // History is closed only here, after the test has compared the source files. Closing the last
  // connection can checkpoint and drop the WAL, which would have changed the folder under
  // comparison.
  void TearDown() override {
    if (history_) sqlite3_close(history_);
    fs::remove_all(scratch_);
  }

  // Maps each regular file's path to its bytes. Comparing two such maps with == catches any file
  // added, removed or changed, -wal and -shm files included.
  std::map<std::string, std::string> sourceFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "source")) {
      if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path());
    }
    return files;
  }

  // status stays -1 when the child was killed at the deadline or ended by a signal, so an ASSERT
  // on status 0 fails and prints out and err.
  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  // Writes the bundle, starts the program with a fixed environment in a forked child, and polls
  // until it exits or 90 s pass.
  Outcome run(const std::string& bundle) {
    fs::path script = scratch_ / "bundle.js";
    std::ofstream(script) << bundle;
    // This map is the child's whole environment. HOME, TMPDIR and the data and log paths all point
    // into scratch_, and nothing else from the test's environment is passed except the two
    // session-bus variables below.
    std::map<std::string, std::string> env{{"HOME", (scratch_ / "home").string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"TMPDIR", (scratch_ / "tmp").string()},
                                           {"VELTO_SYSTEM_LOG", (scratch_ / "system.log").string()},
                                           {"VELTO_DATA_DIR", (scratch_ / "data").string()},
                                           {"VELTO_BACKGROUND", "1"},
                                           {"UI_BUNDLE", script.string()}};
    // Empty in the Linux fixtures, which makes the program search its HOME for profiles.
    if (!instance_.empty()) env["VELTO_INSTANCE"] = instance_;
    // Only the real-profiles fixture sets this, so that the program can reach the Secret Service
    // of the session the test runs under.
    if (passSessionBus_) {
      for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    // TMPDIR must exist for the program, and the first test later iterates this folder, which
    // would throw if it were missing.
    fs::create_directories(scratch_ / "tmp");
    fs::path out = scratch_ / "stdout", err = scratch_ / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
      // The child's stdout and stderr go to files, which the parent reads once the child has
      // ended.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<std::string> envText;
      for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
      std::vector<char*> envp;
      for (auto& t : envText) envp.push_back(t.data());
      envp.push_back(nullptr);
      // The program path is the VELTO_PROGRAM macro, given at build time.
      std::string program = VELTO_PROGRAM;
      char* argv[] = {program.data(), nullptr};
      execve(program.c_str(), argv, envp.data());
      // Reached only when execve fails, so the outcome shows status 127.
      _exit(127);
    }
    Outcome outcome;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int status = 0;
    // WNOHANG returns 0 while the child is still running, so the loop checks the deadline every 20
    // ms.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        // The child is killed and reaped so no zombie is left, and status stays -1 in the outcome.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        outcome.out = readFile(out);
        outcome.err = readFile(err);
        return outcome;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waiting on a real process
    }
    // A child ended by a signal gives -1, and a normal exit gives its exit code.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = readFile(out);
    outcome.err = readFile(err);
    return outcome;
  }

  fs::path scratch_, support_;
  std::string instance_;  // VELTO_INSTANCE, when not empty
  bool passSessionBus_ = false;  // the program shares this test's session bus (and its Secret Service)
  sqlite3* history_ = nullptr;
};

// The bundle prints one line per step for the test to match. The listener records each job's
// events as kind:phase:processed for progress, or as "chunk" otherwise. onStart runs once, at the
// first "start" progress. Job j2 uses it to cancel itself with chunkSize 1. Job j3 imports
// cookies, writes them with the token, then tries the same token again. Since __platform.exit(0)
// follows the try/catch, a failed step shows up as a "failed" line while the status stays 0.
constexpr const char* kBundle = R"JS(
const I = NativeModules.VeltoImport;
const seen = {};
let onStart = null;
new NativeEventEmitter(I).addListener('onImportEvent', e => {
  (seen[e.jobId] = seen[e.jobId] || []).push(e.type === 'progress' ? e.kind + ':' + e.phase + ':' + e.processed : 'chunk');
  if (e.type === 'progress' && e.phase === 'start' && onStart) { const f = onStart; onStart = null; f(e); }
});
const count = n => n.type === 'url' ? 1 : (n.children || []).reduce((s, c) => s + count(c), 0);
(async () => {
  try {
    const sources = JSON.parse(await I.listBrowsers());
    console.log('browsers ' + sources.map(s => s.id).join(','));
    const chrome = sources.find(s => s.id === 'chrome');
    console.log('profiles ' + chrome.profiles.map(p => p.id + '=' + p.name + '[' + p.available.join(' ') + ']').join(','));

    const result = JSON.parse(await I.importData('j1', 'chrome', 'Default', ['history', 'bookmarks'], {historyLimit: 100}));
    console.log('bookmarks ' + count(result.bookmarks) + ' history ' + result.historyCount + ' ' + result.history[0].url);
    console.log('events ' + seen.j1.filter(t => !t.includes(':progress:')).join(' '));

    // Cancelled as soon as its history starts: the reader notices at its next check.
    onStart = () => I.cancelImport('j2');
    try {
      await I.importData('j2', 'chrome', 'Default', ['history'], {streamHistory: true, chunkSize: 1});
      console.log('not cancelled');
    } catch (e) {
      console.log('cancelled ' + e.code + ' ' + e.message + ' after ' + seen.j2.filter(t => t === 'chunk').length);
    }

    const cookies = JSON.parse(await I.importData('j3', 'firefox', 'Profiles/p', ['cookies'], {}));
    console.log('cookies ' + cookies.cookieCount + ' token ' + (cookies.vaultToken ? 'kept' : 'none') +
                ' secret ' + JSON.stringify(cookies).includes('secret-cookie-value'));
    console.log('written ' + await I.writeImported(cookies.vaultToken, '', ['cookies']));
    try { await I.writeImported(cookies.vaultToken, '', ['cookies']); } catch (e) { console.log('again ' + e.code); }
  } catch (e) {
    console.log('failed ' + e.code + ' ' + e.message);
  }
  __platform.exit(0);
})();
)JS";

TEST_F(ImportEndToEnd, ImportsFromASourceFolderWithoutChangingIt) {
  // The log must be present before the run, so the later file comparison also covers it.
  ASSERT_TRUE(fs::exists(support_ / "Google/Chrome/Default/History-wal"));
  auto before = sourceFiles();
  Outcome outcome = run(kBundle);
  // Every later check reads the bundle's output, so a bad status stops the test here and prints
  // both streams.
  ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("browsers chrome,firefox\n"));
  EXPECT_THAT(outcome.out, HasSubstr("profiles Default=Personal[bookmarks history]\n"));
  // historyLimit 100 with the newest row first gives 100 rows led by h.example/99999.
  EXPECT_THAT(outcome.out, HasSubstr("bookmarks 2 history 100 https://h.example/99999\n"));
  // The bundle drops entries containing ":progress:", so only the start and end marks of each kind
  // remain, with counts 2 and 100.
  EXPECT_THAT(outcome.out, HasSubstr("events bookmarks:start:0 bookmarks:end:2 history:start:0 history:end:100\n"));
  // Only the prefix is matched, because the number of chunks delivered before the reader notices
  // the cancel depends on timing.
  EXPECT_THAT(outcome.out, HasSubstr("cancelled cancelled Import cancelled after "));
  // One cookie and a vault token came back, while the cookie value itself stayed out of the
  // result.
  EXPECT_THAT(outcome.out, HasSubstr("cookies 1 token kept secret false\n"));
  // The page engine took the cookie into its jar.
  EXPECT_THAT(outcome.out, HasSubstr(R"(written {"cookies":1,"cookiesRejected":0,"cookiesExisting":0,"addresses":0,"cards":0})"));
  // A second writeImported with the same token is rejected with notFound.
  EXPECT_THAT(outcome.out, HasSubstr("again notFound\n"));
  // Every byte of every source file, the History database and its WAL included, is unchanged after
  // the import.
  EXPECT_EQ(sourceFiles(), before);
  // The snapshots went with their import.
  for (const auto& entry : fs::directory_iterator(scratch_ / "tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("velto-import-")) << entry.path();
}

// Profiles where each browser keeps them on Linux, in the program's own home folder. The
// Chromium profile's values are sealed with the basic store's password ("v10") and, for one
// password, with a keyring secret that this desktop has no Secret Service to give ("v11").
class ImportLinuxEndToEnd : public ImportEndToEnd {
 protected:
  // Derives a 16-byte key with PBKDF2-HMAC-SHA1 (one iteration) from the fixed password and salt.
  // It then encrypts with AES-128-CBC, an IV of 16 space bytes and padding on, and prefixes the
  // ciphertext with "v10".
  static std::string sealV10(const std::string& plain) {
    auto derived = velto::crypto::pbkdf2HMACSHA1(velto::crypto::view(std::string_view("peanuts")),
                                                 velto::crypto::view(std::string_view("saltysalt")), 1, 16);
    const velto::SecretBytes& key = derived.value();
    using namespace velto_import::testing::keys;
    Bytes k(key.data(), key.data() + 16);
    return "v10" + [&] {
      Bytes c = encrypt(EVP_aes_128_cbc(), k, Bytes(16, ' '), bytes(plain), true);
      return std::string(c.begin(), c.end());
    }();
  }
  // Gives the sealed bytes, through the testing helper hex, as the text the INSERT statements
  // splice in where a BLOB value goes.
  static std::string blob(const std::string& b) {
    return velto_import::testing::keys::hex(velto_import::testing::keys::Bytes(b.begin(), b.end()));
  }

  void makeLinuxProfiles() {
    using namespace velto_import::testing::keys;
    // With instance_ cleared, the program searches its HOME (scratch_/home) rather than an import
    // folder.
    instance_.clear();
    fs::path home = scratch_ / "home";
    fs::path chrome = home / ".config/google-chrome/Default";
    // The cookie database lives in the Network subfolder, which has to be created before the
    // database can be opened there.
    fs::create_directories(chrome / "Network");
    std::ofstream(chrome / "Bookmarks") << R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[
      {"type":"url","name":"Linux","url":"https://linux.example/"}]}}})";
    sqlite3* db = nullptr;
    sqlite3_open((chrome / "History").c_str(), &db);
    exec(db, "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER,"
             " typed_count INTEGER, last_visit_time INTEGER, hidden INTEGER DEFAULT 0);"
             "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time)"
             " VALUES ('https://visited.example/', 'V', 1, 0, 13300000000000000);");
    sqlite3_close(db);
    // There are two logins. "lin" is sealed with sealV10 and should open. The second is a literal
    // blob the test expects to produce a passwords:undecryptable warning, leaving "lin" as the
    // only credential.
    sqlite3_open((chrome / "Login Data").c_str(), &db);
    exec(db, "CREATE TABLE logins(origin_url TEXT, username_value TEXT, password_value BLOB, signon_realm TEXT,"
             " date_created INTEGER, blacklisted_by_user INTEGER);"
             "INSERT INTO logins VALUES('https://login.example/', 'lin', " + blob(sealV10("chrome-password")) +
             ", 'https://login.example/', 0, 0);"
             "INSERT INTO logins VALUES('https://ring.example/', 'ring', X'7631310102030405060708090A0B0C0D0E0F10'"
             ", 'https://ring.example/', 0, 0);");
    sqlite3_close(db);
    sqlite3_open((chrome / "Network/Cookies").c_str(), &db);
    // The sealed plaintext is the SHA-256 digest of the host key followed by the value, paired
    // with meta version 24 below. For example, 32 digest bytes + 19 value bytes = 51, which pads
    // to 64 and becomes 67 bytes with "v10".
    std::string digestAndValue;
    {
      Bytes d = velto::crypto::sha256(velto::crypto::view(std::string_view(".c.example")));
      digestAndValue.assign(d.begin(), d.end());
      digestAndValue += "chrome-cookie-value";
    }
    exec(db, "CREATE TABLE meta(key TEXT, value TEXT); INSERT INTO meta VALUES('version', '24');"
             "CREATE TABLE cookies(host_key TEXT, name TEXT, value TEXT, encrypted_value BLOB, path TEXT,"
             " expires_utc INTEGER, has_expires INTEGER);"
             "INSERT INTO cookies VALUES('.c.example', 'sid', '', " + blob(sealV10(digestAndValue)) + ", '/', 0, 0);");
    sqlite3_close(db);

    fs::path firefox = home / ".mozilla/firefox/abc.default";
    fs::create_directories(firefox);
    std::ofstream(home / ".mozilla/firefox/profiles.ini") << "[Profile0]\nName=default\nPath=abc.default\nDefault=1\n";
    sqlite3_open((firefox / "places.sqlite").c_str(), &db);
    // One place, plus a bookmark tree root → toolbar → bookmark 3. Bookmark 3 has type 1, fk 1
    // pointing at that place and parent 2, so the test expects one bookmark and one history entry.
    exec(db, "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER,"
             " last_visit_date INTEGER, typed INTEGER, hidden INTEGER DEFAULT 0);"
             "INSERT INTO moz_places VALUES(1, 'https://fox.example/', 'Fox', 3, 1700000000000000, 0, 0);"
             "CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, parent INTEGER,"
             " position INTEGER, title TEXT, dateAdded INTEGER, guid TEXT);"
             "INSERT INTO moz_bookmarks VALUES(1, 2, NULL, 0, 0, '', 0, 'root________'),"
             "(2, 2, NULL, 1, 0, 'toolbar', 0, 'toolbar_____'), (3, 1, 1, 2, 0, 'Fox', 0, 'b1');");
    sqlite3_close(db);
    sqlite3_open((firefox / "cookies.sqlite").c_str(), &db);
    // One cookie with empty originAttributes and one with a userContextId. The test expects a
    // count of 1 together with a cookies:skipped warning.
    exec(db, "CREATE TABLE moz_cookies(id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '',"
             " name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER);"
             "INSERT INTO moz_cookies(name, value, host, path, expiry) VALUES ('f', 'firefox-cookie-value', '.f.example', '/', 4102444800);"
             "INSERT INTO moz_cookies(originAttributes, name, value, host, path, expiry)"
             " VALUES ('^userContextId=1', 'c', 'container', '.f.example', '/', 4102444800);");
    sqlite3_close(db);
    // Creates the key database behind the primary password "primary". The bundle first unlocks
    // with a wrong password and then with this one.
    makeKey4((firefox / "key4.db").string(), "primary");
    // The username and password are encrypted by the testing helper field before being written
    // into logins.json.
    std::ofstream(firefox / "logins.json")
        << R"({"logins":[{"hostname":"https://fox.example","encryptedUsername":")" << field("foxy")
        << R"(","encryptedPassword":")" << field("firefox-password") << R"("}]})";
  }
};

// show prints one line per import: counts, credentials as user=password, warnings as
// kind:code:message, and whether either cookie value leaked into the result. count treats a
// missing bookmarks tree as 0, which a passwords-only import needs. unlockBrowser("firefox", "not
// it") is not caught on its own; the "failed" check shows that it resolves, with the lock reported
// later as an import warning.
constexpr const char* kLinuxBundle = R"JS(
const I = NativeModules.VeltoImport;
const count = n => !n ? 0 : n.type === 'url' ? 1 : (n.children || []).reduce((s, c) => s + count(c), 0);
const secret = r => ['chrome-cookie-value', 'firefox-cookie-value'].some(v => JSON.stringify(r).includes(v));
const kinds = ['bookmarks', 'history', 'passwords', 'cookies'];
const show = (name, r) => console.log(name + ' bookmarks ' + count(r.bookmarks) + ' history ' + r.historyCount +
  ' passwords ' + r.credentials.map(c => c.username + '=' + c.password).join(',') + ' cookies ' + r.cookieCount +
  ' warnings ' + r.warnings.map(w => w.kind + ':' + w.code + ':' + w.message).join('|') + ' secret ' + secret(r));
(async () => {
  try {
    const sources = JSON.parse(await I.listBrowsers());
    console.log('browsers ' + sources.map(s => s.id + '=' + s.profiles.map(p => p.id).join('+')).join(','));
    // No Secret Service reaches the program: the unlock says so, and the "v10" values still open.
    try { await I.unlockBrowser('chrome', null); console.log('unlocked'); } catch (e) { console.log('unlock ' + e.code + ' ' + e.message); }
    const c = JSON.parse(await I.importData('c1', 'chrome', 'Default', kinds, {}));
    show('chrome', c);
    console.log('chrome written ' + secret(await I.writeImported(c.vaultToken, '', ['cookies'])));

    await I.unlockBrowser('firefox', 'not it');
    show('wrong', JSON.parse(await I.importData('f1', 'firefox', 'abc.default', ['passwords'], {})));
    await I.unlockBrowser('firefox', 'primary');
    show('firefox', JSON.parse(await I.importData('f2', 'firefox', 'abc.default', kinds, {})));
  } catch (e) {
    console.log('failed ' + e.code + ' ' + e.message);
  }
  __platform.exit(0);
})();
)JS";

TEST_F(ImportLinuxEndToEnd, ImportsFromTheProfilesOfAHomeFolder) {
  makeLinuxProfiles();
  Outcome outcome = run(kLinuxBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.out;
  // Each browser lists exactly its one profile under HOME.
  EXPECT_THAT(outcome.out, HasSubstr("browsers chrome=Default,firefox=abc.default\n"));
  // passSessionBus_ is false here, so the chrome unlock rejects with notFound while the v10 values
  // still open.
  EXPECT_THAT(outcome.out, HasSubstr("unlock notFound No Chrome Safe Storage item in the Keychain\n"));
  // Only the message prefix of the undecryptable warning is matched.
  EXPECT_THAT(outcome.out, HasSubstr("chrome bookmarks 1 history 1 passwords lin=chrome-password cookies 1 warnings "
                                     "passwords:undecryptable:"));
  EXPECT_THAT(outcome.out, HasSubstr(" secret false\nchrome written false\n"));
  // A wrong primary password yields no credentials and a passwords:locked warning rather than an
  // error.
  EXPECT_THAT(outcome.out, HasSubstr("wrong bookmarks 0 history 0 passwords  cookies 0 warnings "
                                     "passwords:locked:Wrong Firefox primary password secret false\n"));
  EXPECT_THAT(outcome.out, HasSubstr("firefox bookmarks 1 history 1 passwords foxy=firefox-password cookies 1 warnings "
                                     "cookies:skipped:"));
  // Neither cookie value appears in any import or write result.
  EXPECT_THAT(outcome.out, Not(HasSubstr("secret true")));
  EXPECT_THAT(outcome.out, Not(HasSubstr("failed ")));
}

// The profiles the real Chromium 156 and Firefox 153 wrote, where they keep them in a home
// folder; the secret Chromium kept is stored again, as Chromium stores it, in the Secret Service
// of the private session this test runs under, and the program is given that session.
class ImportRealProfilesEndToEnd : public ImportEndToEnd {
 protected:
  // The base SetUp still builds the application-support source, but clearing instance_ leaves it
  // unused. The test is skipped outside a session that has a Secret Service.
  void SetUp() override {
    ImportEndToEnd::SetUp();
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs scripts/with-secret-service";
    instance_.clear();
    passSessionBus_ = true;
    fs::path data = VELTO_SOURCE_DIR "/tests/data/import";
    fs::path config = scratch_ / "home/.config";
    // fs::copy creates only the last directory of its target, so the mozilla parent folder has to
    // exist first.
    fs::create_directories(config / "mozilla");
    fs::copy(data / "chromium", config / "chromium", fs::copy_options::recursive);
    fs::copy(data / "firefox", config / "mozilla/firefox", fs::copy_options::recursive);
    // The secret is stored exactly as the file's bytes.
    std::string secret = readFile(data / "chromium-secret.txt");
    // If the Secret Service refuses the item, the ASSERT stops SetUp and the test body does not
    // run.
    ASSERT_EQ(keychain::testing::store(item_, "Chromium Safe Storage",
                                       std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size())),
              keychain::Status::ok);
  }
  // The item is removed from the shared session's Secret Service before the scratch folder goes.
  void TearDown() override {
    keychain::testing::remove(item_);
    ImportEndToEnd::TearDown();
  }
  // The engine's cookie jar of the program's default profile, as it left it on disk.
  std::string engineJar() const {
    // The first engine-cookies.json found anywhere under the data folder is returned. An empty
    // string means none was found, so the jar checks fail.
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "data")) {
      if (entry.path().filename() == "engine-cookies.json") return readFile(entry.path());
    }
    return "";
  }
  // The item SetUp stores and TearDown removes, with the name and attributes exactly as given
  // here.
  keychain::ForeignItem item_{"chrome_libsecret_os_crypt_password_v2", {{"application", "chromium"}}};
};

// The firefox profile id is read from the listing, since it comes from the copied data rather than
// from this test. The chromium unlock passes null, so the secret has to come from the Secret
// Service.
constexpr const char* kRealProfilesBundle = R"JS(
const I = NativeModules.VeltoImport;
(async () => {
  try {
    const sources = JSON.parse(await I.listBrowsers());
    console.log('browsers ' + sources.map(s => s.id + '=' + s.profiles.map(p => p.id + '[' + p.available.join(' ') + ']')
                                                          .join('+')).join(','));
    await I.unlockBrowser('chromium', null);
    const c = JSON.parse(await I.importData('c1', 'chromium', 'Default', ['cookies'], {}));
    console.log('chromium cookies ' + c.cookieCount + ' warnings ' + c.warnings.length + ' secret ' +
                JSON.stringify(c).includes('v11-sealed-cookie'));
    console.log('written ' + await I.writeImported(c.vaultToken, '', ['cookies']));

    const profile = JSON.parse(await I.listBrowsers()).find(s => s.id === 'firefox').profiles[0].id;
    await I.unlockBrowser('firefox', 'not the password');
    const wrong = JSON.parse(await I.importData('f1', 'firefox', profile, ['passwords'], {}));
    console.log('wrong ' + wrong.credentials.length + ' ' + wrong.warnings.map(w => w.code + ':' + w.message).join('|'));
    await I.unlockBrowser('firefox', 'fixture-primary');
    const f = JSON.parse(await I.importData('f2', 'firefox', profile, ['passwords'], {}));
    console.log('firefox ' + f.credentials.map(l => l.url + ' ' + l.username + '=' + l.password).join(',') +
                ' warnings ' + f.warnings.length);
  } catch (e) {
    console.log('failed ' + e.code + ' ' + e.message);
  }
  __platform.exit(0);
})();
)JS";

TEST_F(ImportRealProfilesEndToEnd, OpensV11CookiesAndPrimaryPasswordLogins) {
  Outcome outcome = run(kRealProfilesBundle);
  ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.out;
  // The firefox profile id is not fixed here, so the listing is matched piece by piece, with
  // chromium listed after firefox.
  EXPECT_THAT(outcome.out, HasSubstr("browsers firefox="));
  EXPECT_THAT(outcome.out, HasSubstr("[passwords]"));
  EXPECT_THAT(outcome.out, HasSubstr(",chromium=Default[cookies]\n"));
  // Both sealed cookies opened with no warnings, and the sealed value stays out of the returned
  // JSON.
  EXPECT_THAT(outcome.out, HasSubstr("chromium cookies 2 warnings 0 secret false\n"));
  EXPECT_THAT(outcome.out, HasSubstr(R"(written {"cookies":2,"cookiesRejected":0,"cookiesExisting":0,"addresses":0,"cards":0})"));
  EXPECT_THAT(outcome.out, HasSubstr("wrong 0 locked:Wrong Firefox primary password\n"));
  EXPECT_THAT(outcome.out, HasSubstr("firefox https://login.example ada=correct horse battery warnings 0\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("failed ")));
  // The page engine holds the cookies Chromium sealed, opened.
  std::string jar = engineJar();
  // The jar on disk holds the opened values, as JSON strings.
  EXPECT_THAT(jar, HasSubstr("\"v11-sealed-cookie\""));
  EXPECT_THAT(jar, HasSubstr("\"dark\""));
}

}  // namespace
