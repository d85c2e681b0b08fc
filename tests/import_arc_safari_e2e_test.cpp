// The browser program run with a UI bundle that imports what a Linux user has of Arc and Safari:
// an Arc data folder copied from another machine (its profile's bookmarks and history, the
// sidebar's spaces, pinned tabs, open tabs and favourites, link rules and archive), a Safari
// export archive, and Safari's library folder with a cookie file written in Safari's binary
// layout, whose cookies the page engine takes into its jar. Every source file stays as it was. No
// Dia answers Apple Events here, so reading its open tabs says it isn't installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "import/safari/safari_cookies_testing.h"
#include "import/zip_archive_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs every statement in one exec call on the database file. The error text is copied before
// sqlite3_free and the handle is closed before the final assert, so a failed statement still
// releases both. An ASSERT here returns only from this helper, not from the calling SetUp.
void sql(const fs::path& file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}
// Parent folders are made first because the fixture writes into deep library paths. Binary mode
// keeps the cookie file's and the zip's bytes exactly as built. The temporary stream closes, and
// so flushes, at the end of the statement.
void write(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

constexpr const char* kSidebar = R"({"sidebar":{"containers":[{"global":{}},{
  "items":["pin",{"id":"pin","childrenIds":["f","t1"]},
    "f",{"id":"f","title":"Reading","data":{"list":{}},"childrenIds":["t2","t3"]},
    {"id":"t1","data":{"tab":{"savedURL":"https://pinned.example/","savedTitle":"Pinned"}}},
    {"id":"t2","data":{"tab":{"savedURL":"https://a.example/","savedTitle":"A"}}},
    {"id":"t3","data":{"tab":{"savedURL":"https://b.example/","savedTitle":"B"}}},
    {"id":"open","childrenIds":["t4"]},
    {"id":"t4","data":{"tab":{"savedURL":"https://open.example/","savedTitle":"Open"}}},
    {"id":"fav","childrenIds":["t5"]},
    {"id":"t5","data":{"tab":{"savedURL":"https://fav.example/","savedTitle":"Fav"}}},
    {"id":"pin2","childrenIds":[]}],
  "spaces":["s1",{"id":"s1","title":"Work","profile":{"default":{}},
      "newContainerIDs":[{"pinned":{}},"pin",{"unpinned":{}},"open"],
      "customInfo":{"iconType":{"emoji_v2":"💼"},"windowTheme":{"primaryColorPalette":{"midTone":{"red":0,"green":0.5,"blue":1}}}}},
    "s2",{"id":"s2","profile":{"default":{}},"containerIDs":["pinned","pin2"]}],
  "topAppsContainerIDs":[{"default":{}},"fav"]}]}})";

// One rule sends URLs containing github.com to space s1, so the run expects "github.com>Work".
constexpr const char* kRouting = R"({"defaultDestination":{"space":{"_0":{"mostRecent":{}}}},"rules":[
  {"id":"r1","destination":{"space":{"_0":{"space":{"_0":"s1"}}}},
   "sourceComponents":[{"componentType":{"urlMatch":{"_0":{"contains":{}},"_1":"github.com"}}}]}]})";

constexpr const char* kArchive = R"({"items":["x",
  {"sidebarItem":{"data":{"tab":{"savedURL":"https://old.example/","savedTitle":"Old"}}},"archivedAt":700000000,
   "reason":"auto","source":{"space":{"_0":"s1"}}}]})";

// An exported bookmarks page with one folder of two links, which the run expects to count as
// "export bookmarks 2".
constexpr const char* kBookmarksPage =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p><DT><H3>Favourites</H3><DL><p>"
    "<DT><A HREF=\"https://one.example/\">One</A><DT><A HREF=\"https://two.example/\">Two</A></DL><p></DL>";

// Builds a fake home under scratch_/source holding Arc's and Safari's data, plus a picked export
// zip in its own folder.
class ImportArcSafariEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the scratch folder could not be made, and the fatal assert stops the
    // test there.
    scratch_ = velto_tests::MakeProgramScratch("velto-import-arc-safari");
    ASSERT_FALSE(scratch_.empty());
    source_ = scratch_ / "source";
    fs::path support = source_ / "Library/Application Support";

    // The Default profile has one bookmark URL and two history rows, matching "arc bookmarks 1
    // history 2".
    fs::path profile = support / "Arc/User Data/Default";
    write(profile / "Bookmarks", R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[
      {"type":"url","name":"Arc docs","url":"https://arc.example/docs"}]}}})");
    sql(profile / "History",
        "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER, typed_count INTEGER,"
        " last_visit_time INTEGER, hidden INTEGER DEFAULT 0);"
        "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time) VALUES"
        " ('https://h1.example/', 'H1', 2, 0, 13300000000000000), ('https://h2.example/', 'H2', 1, 0, 13300000000000001);");
    write(support / "Arc/StorableSidebar.json", kSidebar);
    write(support / "Arc/StorableLinkRouting.json", kRouting);
    write(support / "Arc/StorableArchiveItems.json", kArchive);

    // Safari's library beside it, under the same home.
    fs::path safari = source_ / "Library/Safari";
    // One leaf bookmark inside the bookmarks bar list, expected as "direct bookmarks 1".
    write(safari / "Bookmarks.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Children</key><array>"
          "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeList</string><key>Title</key><string>BookmarksBar</string>"
          "<key>Children</key><array><dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string>"
          "<key>URLString</key><string>https://safari.example/</string></dict></array></dict></array></dict></plist>");
    sql(safari / "History.db",
        "CREATE TABLE history_items(id INTEGER PRIMARY KEY, url TEXT, visit_count INTEGER);"
        "CREATE TABLE history_visits(id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT);"
        "INSERT INTO history_items VALUES(1, 'https://visited.example/', 3);"
        "INSERT INTO history_visits VALUES(1, 1, 700000000.5, 'Visited');");
    using velto_import::testing::BinaryCookie;
    // Three cookies across two pages, of which the run expects a count of 2. The value
    // "safari-cookie-value" must not appear anywhere in the JSON the import answers.
    auto cookies = velto_import::testing::cookieFile(
        {velto_import::testing::cookiePage({BinaryCookie{".safari.example", "sid", "/", "safari-cookie-value", 5,
                                                          std::nullopt, 2000000000, 700000000},
                                             BinaryCookie{"gone.example", "old", "/", "x", 0, std::nullopt, 1, 1}}),
         velto_import::testing::cookiePage({BinaryCookie{"b.example", "pref", "", "dark", 0, std::nullopt, 0, 0}})});
    // The built bytes are copied into a string so the binary write helper can store them
    // unchanged.
    write(source_ / "Library/Cookies/Cookies.binarycookies", std::string(cookies.begin(), cookies.end()));

    // The export archive the user picked.
    velto_import::testing::ZipBuilder zip;
    // The History.json entry for about:blank is not counted, giving "default:1", and "History -
    // Work.json" gives the Work profile. Only "ann" is expected among the passwords, so the
    // "../escape.csv" entry and the __MACOSX entry bring in nothing and no warning. The card
    // number must stay out of the result while the card is still counted.
    zip.items = {
        {"Safari Export/Bookmarks.html", kBookmarksPage, true},
        {"Safari Export/Passwords.csv", "Title,URL,Username,Password\nA,https://a.example/,ann,export-password\n"},
        {"Safari Export/History.json", R"({"metadata":{"data_type":"history"},"history":[
           {"url":"https://x.example/","time_usec":1700000000000000,"visit_count":4},{"url":"about:blank"}]})"},
        {"Safari Export/History - Work.json", R"({"history":[{"url":"https://work.example/"}]})"},
        {"Safari Export/PaymentCards.json", R"({"payment_cards":[{"card_number":"4111 1111 1111 1111","cardholder_name":"Ann"}]})"},
        {"../escape.csv", "url,username,password\nhttps://evil.example/,e,e\n"},
        {"__MACOSX/Safari Export/._Bookmarks.html", "junk"}};
    auto bytes = zip.build();
    // The archive sits in its own folder so that files() can snapshot it through its parent path.
    archive_ = scratch_ / "picked/Safari Export.zip";
    write(archive_, std::string(bytes->begin(), bytes->end()));
  }
  // Removes everything the run wrote, including the data folder given as TMPDIR.
  void TearDown() override { fs::remove_all(scratch_); }

  // Maps each regular file's path to its contents under the source home and the archive's folder.
  // bundle.js and the data folder lie outside both, so only the user's sources are compared.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const fs::path& root : {source_, archive_.parent_path()}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[e.path().string()] = velto_tests::readFile(e.path());
      }
    }
    return out;
  }

  fs::path scratch_, source_, archive_;
};

// The ARCHIVE token is replaced with a quoted path before the run. count adds up url nodes
// recursively through children, and a missing node counts as 0.
constexpr const char* kBundle = R"JS(
const I = NativeModules.VeltoImport;
const count = n => !n ? 0 : n.type === 'url' ? 1 : (n.children || []).reduce((s, c) => s + count(c), 0);
(async () => {
  try {
    const sources = JSON.parse(await I.listBrowsers());
    console.log('browsers ' + sources.map(s => s.id).join(','));
    const arc = sources.find(s => s.id === 'arc');
    const p = arc.profiles[0];
    console.log('arc ' + p.id + ' [' + p.available.join(' ') + '] spaces ' + p.spaces.map(s => s.name + ':' + s.pinnedCount).join(','));
    const r = JSON.parse(await I.importData('a1', 'arc', 'Default',
        ['bookmarks', 'history', 'spaces', 'pinnedTabs', 'tabs', 'favorites', 'linkRules', 'archive'], {}));
    console.log('arc bookmarks ' + count(r.bookmarks) + ' history ' + r.historyCount +
        ' spaces ' + r.spaces.map(s => s.name + ':' + s.emoji + ':' + s.color + ':' + s.pinned.reduce((n, b) => n + count(b), 0)).join(',') +
        ' tabs ' + r.tabs.map(t => t.url).join(',') + ' favorites ' + r.favorites.map(t => t.url).join(',') +
        ' rules ' + r.arcRouting.rules.map(x => x.text + '>' + x.to.spaceName).join(',') +
        ' archive ' + r.arcArchive.tabs.map(t => t.url + ':' + t.spaceName + ':' + t.auto).join(',') +
        ' warnings ' + r.warnings.length);

    const e = JSON.parse(await I.importSafariExport('e1', ARCHIVE));
    console.log('export bookmarks ' + count(e.bookmarks) + ' passwords ' + e.credentials.map(c => c.username).join(',') +
        ' profiles ' + e.profiles.map(q => (q.name || 'default') + ':' + q.history.length).join(',') +
        ' cards ' + e.cardCount + ' token ' + (e.vaultToken ? 'kept' : 'none') +
        ' secret ' + JSON.stringify(e).includes('4111') + ' warnings ' + e.warnings.length);

    console.log('access ' + I.safariHasFullDiskAccess());
    const d = JSON.parse(await I.importSafariDirect('d1'));
    console.log('direct bookmarks ' + count(d.bookmarks) + ' history ' + d.profiles[0].history.map(h => h.url + ':' + h.visits).join(',') +
        ' cookies ' + d.cookieCount + ' secret ' + JSON.stringify(d).includes('safari-cookie-value') +
        ' warnings ' + d.warnings.map(w => w.message).join('|'));
    console.log('written ' + await I.writeImported(d.vaultToken, '', ['cookies']));
    // No Dia runs here to answer Apple Events.
    try { await I.readDiaTabs(); console.log('dia read'); } catch (e) { console.log('dia ' + e.code + ' ' + e.message); }
  } catch (e) {
    console.log('failed ' + e.code + ' ' + e.message);
  }
  __platform.exit(0);
})();
)JS";

// Snapshots the sources, runs the program with the bundle, checks each printed line, then checks
// the sources again.
TEST_F(ImportArcSafariEndToEnd, ImportsArcAndSafariWithoutChangingTheirFiles) {
  auto before = files();
  std::string bundle = kBundle;
  // The 7 characters are the length of "ARCHIVE", and only its first occurrence is replaced.
  bundle.replace(bundle.find("ARCHIVE"), 7, "'" + archive_.string() + "'");
  std::ofstream(scratch_ / "bundle.js") << bundle;
  // importSourceDir points the instance at the fake Application Support folder, so Arc is listed
  // from there. TMPDIR puts the program's temporary files under scratch_/data, outside the folders
  // files() compares.
  auto env = velto_tests::BackgroundInstanceEnv(
      scratch_, {{"VELTO_INSTANCE", "importSourceDir=" + (source_ / "Library/Application Support").string()},
                 {"TMPDIR", (scratch_ / "data").string()}});
  // The program runs without arguments, in scratch_, and is given at most 90 seconds.
  velto_tests::Outcome outcome = velto_tests::runProgram(VELTO_PROGRAM, {}, env, scratch_, std::chrono::seconds(90));
  ASSERT_EQ(outcome.status, 0) << outcome.err << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("browsers arc,safari\n"));
  // The available kinds come back in the order shown here, which differs from the order the bundle
  // requested them in.
  EXPECT_THAT(outcome.out, HasSubstr("arc Default [bookmarks history linkRules archive spaces pinnedTabs tabs favorites] "
                                     "spaces Work:3,Space 1:0\n"));
  // Space s2 has no emoji or colour, so the bundle prints them as undefined.
  EXPECT_THAT(outcome.out, HasSubstr("arc bookmarks 1 history 2 spaces Work:💼:#0080FF:3,Space 1:undefined:undefined:0 "
                                     "tabs https://open.example/ favorites https://fav.example/ "
                                     "rules github.com>Work archive https://old.example/:Work:true warnings 0\n"));
  EXPECT_THAT(outcome.out, HasSubstr("export bookmarks 2 passwords ann profiles Work:1,default:1 cards 1 token kept "
                                     "secret false warnings 0\n"));
  EXPECT_THAT(outcome.out, HasSubstr("access true\n"));
  // With no warnings, the joined message list is empty and nothing follows "warnings ".
  EXPECT_THAT(outcome.out, HasSubstr("direct bookmarks 1 history https://visited.example/:3 cookies 2 secret false warnings \n"));
  // Only the start of the written result is matched, so any fields after cookiesRejected go
  // unchecked.
  EXPECT_THAT(outcome.out, HasSubstr(R"(written {"cookies":2,"cookiesRejected":0)"));
  // readDiaTabs rejects with code notFound, which the bundle catches and prints.
  EXPECT_THAT(outcome.out, HasSubstr("dia notFound Dia isn't installed\n"));
  // Every source file and the archive must be byte for byte as they were before the run.
  EXPECT_EQ(files(), before);
}

}  // namespace
