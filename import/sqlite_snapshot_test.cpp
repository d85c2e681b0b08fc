/*
 * Tests that a snapshot reads another program's database without changing it. They check the
 * private copy folder named with this process id and its removal, replay of an unmerged
 * write-ahead log and of a hot rollback journal, links followed to the log beside their target,
 * the errors thrown for missing, unreadable and unmakeable files, in-memory images, the per-import
 * cache, and the sweep of folders left by dead processes. Each test works in a Scratch folder, and
 * most compare the source's bytes before and after.
 */
#include "import/sqlite_snapshot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "import/import_result.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

// A database whose last transaction sits only in its write-ahead log, held open by "the other
// browser" so the log is never merged.
struct OpenWAL {
  // Handle of the writer, held open for the whole test: closing the last connection would merge
  // the log into the file, and wal_autocheckpoint=0 stops SQLite merging it on its own while open.
  sqlite3* db;
  explicit OpenWAL(const std::string& path) {
    db = testing::database(path,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v INTEGER);"
                           "INSERT INTO t VALUES (1);");
    // Run as a separate transaction after the schema, so both rows live only in the -wal file;
    // sum(v) is 3 only when the log is read.
    sqlite3_exec(db, "INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr);
  }
  // Closing here, after the snapshot is gone, is the first point at which the log may be merged
  // into the source.
  ~OpenWAL() { sqlite3_close(db); }
};

TEST(SQLiteSnapshot, ReadsTheUnmergedLogAndNeverChangesTheSource) {
  Scratch scratch;
  std::string path = scratch.path("places.sqlite");
  OpenWAL other(path);
  ASSERT_TRUE(fs::exists(path + "-wal"));
  // Byte-for-byte copies taken before the snapshot opens, so the checks after its scope prove
  // neither the database nor its log was written.
  std::string before = testing::readAll(path), walBefore = testing::readAll(path + "-wal");
  std::optional<std::string> folder;
  {
    SQLiteSnapshot snapshot(path);
    // Kept outside the scope so the test can check the folder is gone once the snapshot is
    // destroyed.
    folder = snapshot.tempDir();
    ASSERT_TRUE(folder && fs::exists(*folder + "/db.sqlite"));
    // The name carries this process's id right after the prefix, which is what the leftover sweep
    // reads to tell whether the owner still runs.
    EXPECT_TRUE(fs::path(*folder).filename().string().starts_with("velto-import-" + std::to_string(getpid()) + "-"));
    EXPECT_EQ(snapshot.scalar("SELECT sum(v) FROM t", {}), 3);
    EXPECT_TRUE(snapshot.tableExists("t"));
    EXPECT_FALSE(snapshot.tableExists("u"));
    std::vector<int64_t> seen;
    // The column name v appears twice in the result and integer("v") still finds a value; both
    // rows match the argument 1, and a false return from the callback ends the query, so only the
    // first value is seen.
    snapshot.query("SELECT v, v AS v FROM t WHERE v >= ? ORDER BY v", {int64_t{1}}, [&](const auto& row) {
      seen.push_back(*row.integer("v"));
      return seen.size() < 1;  // stops after the first row
    });
    EXPECT_EQ(seen, std::vector<int64_t>{1});
  }
  // The destructor removed the whole private folder, copy included.
  EXPECT_FALSE(fs::exists(*folder));
  EXPECT_EQ(testing::readAll(path), before);
  EXPECT_EQ(testing::readAll(path + "-wal"), walBefore);
}

// A profile whose database is a link to a file elsewhere (a profile moved to another disk):
// the log beside the link's target is the one read, and one beside the link is not.
TEST(SQLiteSnapshot, ALinkedDatabaseBringsTheLogBesideItsTarget) {
  Scratch scratch;
  fs::create_directories(scratch.path("elsewhere"));
  fs::create_directories(scratch.path("profile"));
  std::string target = scratch.path("elsewhere/History");
  OpenWAL other(target);
  ASSERT_TRUE(fs::exists(target + "-wal"));
  // An absolute link in the profile folder to the database elsewhere; the sum of 3 shows that
  // elsewhere/History-wal was copied, not a log beside the link.
  fs::create_symlink(target, scratch.path("profile/History"));
  {
    SQLiteSnapshot snapshot(scratch.path("profile/History"));
    EXPECT_EQ(snapshot.scalar("SELECT sum(v) FROM t", {}), 3);
  }
  // A relative link through a linked folder resolves the same way.
  fs::create_directory_symlink(scratch.path("elsewhere"), scratch.path("moved"));
  // Resolved from the link's own folder: profile/../moved/History, where moved is itself a folder
  // link to elsewhere, so the same file and log are read.
  fs::create_symlink("../moved/History", scratch.path("profile/Linked"));
  SQLiteSnapshot snapshot(scratch.path("profile/Linked"));
  EXPECT_EQ(snapshot.scalar("SELECT sum(v) FROM t", {}), 3);
  fs::create_symlink(scratch.path("elsewhere/gone"), scratch.path("profile/Dangling"));
  // A link whose target is missing throws an ImportError rather than opening an empty database.
  EXPECT_THROW(SQLiteSnapshot(scratch.path("profile/Dangling")), ImportError);
}

TEST(SQLiteSnapshot, ALockedDatabaseWithAHotJournalShowsItsLastCommit) {
  Scratch scratch;
  std::string path = scratch.path("Cookies");
  // cache_size=1 makes SQLite spill changed pages into the main file before commit, and BEGIN
  // EXCLUSIVE keeps the transaction open, so the file holds uncommitted pages and a hot -journal.
  sqlite3* other = testing::database(path, "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1);"
                                           "PRAGMA cache_size=1; BEGIN EXCLUSIVE;");
  // An uncommitted change large enough to spill into the file, with its rollback journal.
  std::string insert = "INSERT INTO t VALUES (2)";
  // 2000 uncommitted rows, enough pages to overflow the one-page cache and force the spill.
  for (int i = 0; i < 2000; ++i) sqlite3_exec(other, (insert + ";").c_str(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(fs::exists(path + "-journal"));
  std::string before = testing::readAll(path), journal = testing::readAll(path + "-journal");
  {
    SQLiteSnapshot snapshot(path);
    // The copied journal is rolled back when the copy opens, so only the committed row counts: 1,
    // not 2001.
    EXPECT_EQ(snapshot.scalar("SELECT count(*) FROM t", {}), 1);
  }
  EXPECT_EQ(testing::readAll(path), before);
  EXPECT_EQ(testing::readAll(path + "-journal"), journal);
  // Closing the writer with its transaction still open rolls it back in the source.
  sqlite3_close(other);
}

TEST(SQLiteSnapshot, AFolderThatCantBeMadeIsTheSystemsError) {
  Scratch scratch;
  testing::makeDatabase(scratch.path("a.db"), "CREATE TABLE t(v);");
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  setenv("TMPDIR", "/proc", 1);  // a folder nobody can make folders in, root included
  // The failure to make the folder is thrown as std::filesystem::filesystem_error, not wrapped in
  // an ImportError.
  EXPECT_THROW(SQLiteSnapshot snapshot(scratch.path("a.db")), std::filesystem::filesystem_error);
  // Restores the environment for later tests; a TMPDIR that was empty is left unset.
  saved.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", saved.c_str(), 1);
}

TEST(SQLiteSnapshot, FailuresNameTheFile) {
  Scratch scratch;
  try {
    // The message names only the file's last component, "History", not the scratch path.
    SQLiteSnapshot missing(scratch.path("History"));
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::notFound);
    EXPECT_EQ(e.description(), "History not found");
  }
  // A file that isn't a database opens (SQLite reads lazily) but fails its first query.
  scratch.write("Cookies", std::string(4096, 'x'));
  // 4096 bytes of 'x' pass the copy and the open, since SQLite reads no page before the first
  // statement.
  SQLiteSnapshot garbage(scratch.path("Cookies"));
  // tableExists answers false on a file that isn't a database instead of throwing, while scalar
  // and query below turn SQLite's error into an ImportError.
  EXPECT_FALSE(garbage.tableExists("cookies"));
  EXPECT_THROW(garbage.scalar("SELECT count(*) FROM cookies", {}), ImportError);
  EXPECT_THROW(garbage.query("SELEC", {}, [](const auto&) { return true; }), ImportError);
  // A query callback's own failure passes through.
  testing::makeDatabase(scratch.path("ok.db"), "CREATE TABLE t(v); INSERT INTO t VALUES ('a');");
  SQLiteSnapshot ok(scratch.path("ok.db"));
  // The callback's own ImportError comes out of query unchanged in type.
  EXPECT_THROW(ok.query("SELECT v FROM t", {}, [](const auto&) -> bool { throw ImportError::locked("x"); }),
               ImportError);
}

TEST(SQLiteSnapshot, MemoryImagesAreReadAndRefusedWhenEmpty) {
  Scratch scratch;
  testing::makeDatabase(scratch.path("image.db"), "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('secret');");
  std::string image = testing::readAll(scratch.path("image.db"));
  // The image is read from a real database file's bytes; "Dia" is the name used in this snapshot's
  // error messages.
  auto snapshot = SQLiteSnapshot::memory({reinterpret_cast<const uint8_t*>(image.data()), image.size()}, "Dia");
  std::optional<std::string> value;
  snapshot->query("SELECT v FROM t", {}, [&](const auto& row) {
    value = row.text("v");
    // A column the query didn't select reads as no value, not as an error.
    EXPECT_FALSE(row.text("nope").has_value());
    return true;
  });
  EXPECT_EQ(value, "secret");
  // An image snapshot writes nothing to disk, so it has no temporary folder.
  EXPECT_FALSE(snapshot->tempDir().has_value());
  try {
    // An empty image is refused at the open, with the given name in the message.
    SQLiteSnapshot::memory({}, "Dia");
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "Couldn't open Dia");
  }
}

TEST(SQLiteSnapshot, TheCacheCopiesEachFileOnce) {
  Scratch scratch;
  testing::makeDatabase(scratch.path("a.db"), "CREATE TABLE t(v);");
  SQLiteSnapshots cache;
  auto first = cache.snapshot(scratch.path("a.db"));
  // The same file spelled with "./" gets the very same snapshot object, so it is copied once.
  auto again = cache.snapshot(scratch.path("./a.db"));
  EXPECT_EQ(first.get(), again.get());
  // The missing file throws, and the retry after it is created succeeds, so the cache keeps no
  // entry for a failed open.
  EXPECT_THROW(cache.snapshot(scratch.path("b.db")), ImportError);
  testing::makeDatabase(scratch.path("b.db"), "CREATE TABLE t(v);");
  EXPECT_NO_THROW(cache.snapshot(scratch.path("b.db")));  // a failure isn't remembered
}

TEST(SQLiteSnapshot, TheSweepRemovesOnlyFoldersOfDeadProcesses) {
  Scratch scratch;
  // A child that exits at once and is reaped, so its id names a process that no longer runs.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  // A well-formed UUID for the folder names; only names with it and a live or dead process id are
  // judged by process.
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto now = std::chrono::system_clock::now();
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"velto-import-" + std::to_string(child) + "-" + uuid, true},
      {"velto-import-" + std::to_string(getpid()) + "-" + uuid, false},
      {"velto-import-1-" + uuid, false},  // init runs (or can't be signalled)
      {"velto-import-0-" + uuid, false},
      {"velto-import-x-" + uuid, false},
      {"velto-import-" + std::to_string(child) + "-not-a-uuid", false},
      {"velto-import-" + uuid, false},  // new
      {"other-" + uuid, false},
  };
  // Each folder gets a subfolder so that removal has to take a non-empty folder.
  for (const Case& c : cases) fs::create_directories(scratch.path(c.name) + "/inside");
  // Only the first case's folder, whose owner is the dead child, is expected to go; the live
  // process, ids 0 and 1, a non-numeric id, a malformed UUID, a name without an id and a foreign
  // prefix are all kept.
  SQLiteSnapshot::removeLeftovers(scratch.path(), now);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(scratch.path(c.name)), c.removed) << c.name;
  // A folder without a process id goes once it is an hour old.
  EXPECT_TRUE(SQLiteSnapshot::isLeftover("velto-import-" + uuid, scratch.path(), now + std::chrono::seconds(3700)));
  EXPECT_FALSE(SQLiteSnapshot::isLeftover("velto-import-" + uuid, scratch.path(), now + std::chrono::seconds(3500)));
}

}  // namespace
}  // namespace velto_import
