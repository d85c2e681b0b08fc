/*
 * Exercises VeltoDownloadMover against a real temporary home folder, checking both its answers and
 * what ends up on disk. Each test builds a fresh home with a Downloads folder and its own defaults
 * file. The `finished` helper writes a file and reports it as a finished download with its digest
 * and size, so every move starts from an identity the mover has recorded. The crash test forks a
 * child that exits at a named step through the step hook, then starts a new mover in the parent to
 * check how the journal finishes or undoes the move.
 */
#include "host/download_mover.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/foundation/user_defaults.h"

namespace {

namespace fs = std::filesystem;
using velto::Value;

class DownloadMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart, and remove_all clears whatever a crashed
    // earlier run left.
    root_ = fs::temp_directory_path() / ("download-mover-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home/Downloads");
    // Resolves any symbolic link in the temporary path, so home_ names the real folder and paths
    // built from it compare equal to the paths the mover reports.
    root_ = fs::canonical(root_);
    home_ = (root_ / "home").string();
    // Each SetUp gets a new defaults file, even when one test calls SetUp several times, so every
    // run starts with no journal and no moved list.
    suite_ = (root_ / ("defaults-" + std::to_string(++suites_) + ".json")).string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // A finished download of `contents` at ~/Downloads/<name>, told to the mover.
  std::string finished(VeltoDownloadMover& mover, const std::string& id, const std::string& name,
                       const std::string& contents, bool upperCaseDigest = false) {
    std::string path = home_ + "/Downloads/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    // The digest covers exactly the bytes just written, and "received" is their count; together
    // they are the identity the mover must find again before it places the file.
    auto digest = velto::crypto::sha256(
        velto::crypto::ByteView(reinterpret_cast<const uint8_t*>(contents.data()), contents.size()));
    mover.noteDownloadEvent(Value::object({{"id", id},
                                           {"path", path},
                                           {"state", "finished"},
                                           {"sha256", velto::encoding::hexEncode(digest, upperCaseDigest)},
                                           {"received", static_cast<int64_t>(contents.size())}}));
    return path;
  }
  static std::string read(const fs::path& at) {
    std::ifstream in(at, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // An answer without a reason gives "", so a successful move compares equal to an expected reason
  // of "".
  static std::string reasonOf(const Value::Object& answer) {
    const Value* reason = answer.find("reason");
    return reason && reason->isString() ? reason->asString() : "";
  }
  // Every regular file below the home folder with its contents, staging folders included.
  std::map<std::string, std::string> filesBelowHome() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home_)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), home_).string()] = read(entry.path());
    }
    return files;
  }

  // Shared by every fixture in the process, so each suite name stays unique.
  static inline int suites_ = 0;
  fs::path root_;
  std::string home_, suite_;
};

TEST_F(DownloadMoverTest, MovesAVerifiedFileAndReportsItsNewPath) {
  foundation::UserDefaults defaults(suite_);
  VeltoDownloadMover mover(home_, defaults);
  std::string path = finished(mover, "7", "report.pdf", "pdf bytes");
  // "Work/2026" doesn't exist yet; it is created below ~/Downloads, which is always approved.
  auto answer = mover.moveDownloadAt(path, "~/Downloads/Work/2026");
  ASSERT_EQ(answer["ok"], Value(true)) << reasonOf(answer);
  std::string placed = home_ + "/Downloads/Work/2026/report.pdf";
  EXPECT_EQ(answer["path"], Value(placed));
  EXPECT_EQ(answer["event"]["path"], Value(placed));
  EXPECT_EQ(answer["event"]["filename"], Value("report.pdf"));
  EXPECT_EQ(read(placed), "pdf bytes");
  EXPECT_FALSE(fs::exists(path));
  // Only the placed file remains: the source is gone and no staging folder holds a copy.
  EXPECT_EQ(filesBelowHome().size(), 1u);  // no staging folder left behind
  // A finished move leaves no journal behind.
  EXPECT_TRUE(defaults.objectForKey("VeltoDownloadMoveJournal").isNull());

  // The engine keeps naming the old path; the UI sees the new one.
  auto event = mover.noteDownloadEvent(Value::object({{"id", "7"}, {"path", path}, {"state", "finished"}}));
  // The engine still reports the old path for id "7", but the event passed on names the new one.
  EXPECT_EQ(event["path"], Value(placed));
  EXPECT_EQ(event["filename"], Value("report.pdf"));
  // The moved list outlives the mover.
  VeltoDownloadMover later(home_, defaults);
  // A new mover reading the same defaults reports the same new path, so the moved list was stored.
  EXPECT_EQ(later.noteDownloadEvent(Value::object({{"id", "7"}, {"path", path}}))["path"], Value(placed));
}

TEST_F(DownloadMoverTest, RefusalsBeforeAnythingMoves) {
  foundation::UserDefaults defaults(suite_);
  VeltoDownloadMover mover(home_, defaults);
  // Same contents as "plain", but its digest is upper-case hex, which never becomes an identity.
  std::string upper = finished(mover, "u", "upper.bin", "abc", true);
  std::string plain = finished(mover, "p", "plain.bin", "abc");
  mover.noteDownloadEvent(Value::object({{"id", "r"}, {"path", home_ + "/Downloads/running"}, {"state", "in_progress"}}));
  fs::create_directories(root_ / "outside");
  // A link inside Downloads that points outside the home folder.
  fs::create_symlink(root_ / "outside", home_ + "/Downloads/linked");
  fs::create_directories(home_ + "/Approved");
  // Of these entries, only "~/Approved" lets a move through in the cases below: "~/Documents" is
  // still refused, so "~/" does not approve the whole home folder.
  mover.setApprovedFolders({"~/Approved", "~/../escape", "~/a/./b", "~/"});
  struct Case {
    std::string path, folder, reason;
  } cases[] = {
      {upper, "~/Downloads/x", "noIdentity"},  // an upper-case digest never becomes an identity
      {home_ + "/Downloads/running", "~/Downloads/x", "notFinished"},
      {home_ + "/Downloads/unknown", "~/Downloads/x", "notADownload"},
      {plain, "~/Documents", "folderNotAllowed"},
      {plain, "~/Approved/../Documents", "folderNotAllowed"},
      {plain, "/tmp", "folderNotAllowed"},
      {plain, "~/Downloads/linked/deeper", "symlink"},
      {plain, "~/Approved/" + std::string("x"), ""},  // allowed: made below the approved folder
  };
  for (const auto& c : cases) {
    auto answer = mover.moveDownloadAt(c.path, c.folder);
    EXPECT_EQ(reasonOf(answer), c.reason) << c.folder;
  }
  // The symlink case was refused before anything was made or moved through the link.
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  // The folder "x" was made below the approved folder, and the file arrived there.
  EXPECT_EQ(read(home_ + "/Approved/x/plain.bin"), "abc");

  // An approved folder whose parent doesn't exist isn't made; once the parent is there, it is.
  mover.setApprovedFolders({"~/Projects/Reports"});
  std::string again = finished(mover, "q", "q.bin", "q");
  // ~/Projects doesn't exist, so the approved folder is not made and nothing moves.
  EXPECT_EQ(reasonOf(mover.moveDownloadAt(again, "~/Projects/Reports")), "folderMissing");
  fs::create_directories(home_ + "/Projects");
  EXPECT_EQ(mover.moveDownloadAt(again, "~/Projects/Reports")["ok"], Value(true));
}

TEST_F(DownloadMoverTest, AChangedFileGoesBackAndNamesNeverCollide) {
  foundation::UserDefaults defaults(suite_);
  VeltoDownloadMover mover(home_, defaults);
  std::string path = finished(mover, "1", "data.tar.gz", "original");
  // Overwritten after the mover noted it, so its size and digest no longer match the identity.
  std::ofstream(path, std::ios::binary) << "tampered";
  EXPECT_EQ(reasonOf(mover.moveDownloadAt(path, "~/Downloads/Out")), "changed");
  // Put back at its source unchanged, and no staging copy is left (next line).
  EXPECT_EQ(read(path), "tampered");  // put back where it was
  EXPECT_EQ(filesBelowHome().size(), 1u);

  // A second link to the file makes it another file's too: refused.
  path = finished(mover, "2", "linked.bin", "x");
  // A second hard link gives the file another name outside Downloads, so the move is refused.
  fs::create_hard_link(path, home_ + "/other-name");
  EXPECT_EQ(reasonOf(mover.moveDownloadAt(path, "~/Downloads/Out")), "linked");
  fs::remove(home_ + "/other-name");

  fs::create_directories(home_ + "/Downloads/Out");
  std::ofstream(home_ + "/Downloads/Out/a.tar.gz") << "1";
  std::ofstream(home_ + "/Downloads/Out/a (1).tar.gz") << "2";
  path = finished(mover, "3", "a.tar.gz", "three");
  auto answer = mover.moveDownloadAt(path, "~/Downloads/Out");
  // Both "a.tar.gz" and "a (1).tar.gz" are taken, so the counter goes up to 2 and is placed before
  // the whole ".tar.gz". The next two checks show that the existing files were not replaced.
  EXPECT_EQ(answer["path"], Value(home_ + "/Downloads/Out/a (2).tar.gz"));
  EXPECT_EQ(read(home_ + "/Downloads/Out/a.tar.gz"), "1");
  EXPECT_EQ(read(home_ + "/Downloads/Out/a (1).tar.gz"), "2");
}

TEST(DownloadMoverNames, SafeFileNames) {
  struct Case {
    std::string given, expected;
  } cases[] = {
      {". report", "report"},
      {"...", "download"},
      {"a:b/c", "a_b_c"},
      {"evil\xE2\x80\xAEgpj.exe", "evilgpj.exe"},  // a right-to-left override is dropped
      {"tab\there", "tabhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(VeltoDownloadMover::safeFileName(c.given), c.expected) << c.given;
  std::string longName;
  // 148 two-byte letters make 296 bytes, plus 4 for ".pdf" gives 300.
  for (int i = 0; i < 148; ++i) longName += "\xC3\xA9";
  longName += ".pdf";  // 300 bytes
  std::string safe = VeltoDownloadMover::safeFileName(longName);
  EXPECT_LE(safe.size(), 255u);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
  // Each letter is 2 bytes and ".pdf" is 4, so an odd size would mean a letter was cut in half.
  // With 255 − 4 = 251 bytes left for the stem, a cut at a letter boundary keeps at most 250.
  EXPECT_EQ(safe.size() % 2, 0u) << "cut inside a letter";
}

// A crash at each step of a move, played by a child process that dies there; the next start
// finds the file exactly once, at its source or where it was placed, and clears the journal.
TEST_F(DownloadMoverTest, TheJournalFinishesOrUndoesAnInterruptedMove) {
  struct Case {
    const char* step;
    bool takeSource;  // another file appears at the source before the restart
    // "staged" means the file should stay in a staging folder, which has no fixed name.
    std::string expectedAt;  // relative to the home folder; "staged" for the staging folder
  } cases[] = {
      {"claimed", false, "Downloads/file.bin"},
      {"verified", false, "Downloads/file.bin"},
      {"claimed", true, "staged"},
      {"placed", false, "Downloads/Out/file.bin"},
  };
  // Each case covers one step: a crash before the file is placed restores the source, a crash
  // after placing keeps the placed file, and a taken source keeps the file staged.
  for (const auto& c : cases) {
    // Each case gets a fresh home and defaults file; TearDown at the end of the loop removes them.
    SetUp();
    const std::string source = home_ + "/Downloads/file.bin";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      foundation::UserDefaults defaults(suite_);
      VeltoDownloadMover mover(home_, defaults);
      finished(mover, "9", "file.bin", "contents");
      // _exit skips destructors and exit handlers, so the child stops as if it had crashed at that
      // step and leaves the journal as it was.
      mover.setStepHook([&](std::string_view step, const std::string&) {
        if (step == c.step) _exit(0);
      });
      mover.moveDownloadAt(source, "~/Downloads/Out");
      // Reached only if the named step never came; exit code 1 then fails the parent's check.
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.step;
    // Another file now sits at the source, so the undo can't put the download back without
    // replacing that file.
    if (c.takeSource) std::ofstream(source) << "someone else's";

    foundation::UserDefaults defaults(suite_);
    // A defaults object read fresh in the parent still holds the journal the child wrote before it
    // died.
    ASSERT_TRUE(defaults.dictionaryForKey("VeltoDownloadMoveJournal")) << c.step << ": the journal reached the disk";
    // The constructor reconciles the journal, so the result is checked right after it.
    VeltoDownloadMover restarted(home_, defaults);
    EXPECT_TRUE(defaults.objectForKey("VeltoDownloadMoveJournal").isNull()) << c.step;

    auto files = filesBelowHome();
    int copies = 0;
    std::string foundAt;
    for (const auto& [relative, contents] : files) {
      if (contents == "contents") {
        ++copies;
        foundAt = relative;
      }
    }
    EXPECT_EQ(copies, 1) << c.step << ": nothing lost or doubled";
    std::string expected = c.expectedAt;
    // The file stayed in a ".velto-moving-" staging folder, and the other file at the source is
    // untouched. The expected path becomes the staging path, so the event check below uses it.
    if (expected == "staged") {
      EXPECT_EQ(foundAt.rfind("Downloads/.velto-moving-", 0), 0u) << foundAt;
      EXPECT_EQ(read(source), "someone else's");
      expected = foundAt;
    } else {
      EXPECT_EQ(foundAt, expected) << c.step;
      // Staging folders are gone once empty.
      for (const auto& entry : fs::directory_iterator(home_ + "/Downloads")) {
        EXPECT_EQ(entry.path().filename().string().rfind(".velto-moving-", 0), std::string::npos) << c.step;
      }
    }
    // Where the file was left is what later events report.
    auto event = restarted.noteDownloadEvent(Value::object({{"id", "9"}, {"path", source}}));
    // Later events for download "9" report wherever the file was left: source, destination or
    // staging folder.
    EXPECT_EQ(event["path"], Value(home_ + "/" + expected)) << c.step;
    TearDown();
  }
}

}  // namespace
