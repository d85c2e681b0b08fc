/*
 * Tests for the velto_files helpers that clean names, check paths, pick free names, plan staging
 * folders, make private upload copies and move files with PlaceFile. The SafeFilesTest fixture
 * gives each test a fresh, canonical folder under the temporary directory, and clears it and the
 * step hook afterwards. Race tests set testing::stepHook to change the file system at the
 * "checked" and "staged" steps, acting as a second process. They then check both the returned
 * reason and what was left on disk, including that no dot-named staging entry remains.
 */
#include "host/safe_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/safe_files_testing.h"

namespace velto_files {
namespace {

namespace fs = std::filesystem;
using velto::Value;

// Each test gets root_ as its own folder: path() and write() take names relative to it, and read()
// and reasonOf() inspect the results.
class SafeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate test processes apart; remove_all clears what an earlier run
    // with the same id may have left.
    root_ = fs::temp_directory_path() / ("safe-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Resolving links in the temporary path lets expected strings built from root_ equal the
    // resolved paths the helpers return, such as ChosenPath's answer through the real folder.
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    // The hook is one static shared by every test, so it is cleared here; otherwise a hook set in
    // this test would fire inside the next test's PlaceFile calls.
    testing::stepHook() = nullptr;
    fs::remove_all(root_);
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }
  std::string write(const std::string& relative, const std::string& contents) const {
    // Parents are made first, so a nested relative path such as "full/a.txt" needs no separate
    // setup.
    fs::create_directories((root_ / relative).parent_path());
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(root_ / relative, std::ios::binary) << contents;
    return path(relative);
  }
  static std::string read(const std::string& at) {
    std::ifstream in(at, std::ios::binary);
    // A missing or unreadable file gives an empty string, since the stream yields no characters.
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  static std::string reasonOf(const Value::Object& answer) {
    const Value* reason = answer.find("reason");
    // An answer without a string "reason", such as a success, gives "", which never equals an
    // expected reason.
    return reason && reason->isString() ? reason->asString() : "";
  }

  fs::path root_;
};

TEST(SafeNames, NamesAndFitting) {
  // Each case pairs a SafeName input of any Value type with the exact name expected.
  struct Case {
    Value given;
    std::string expected;
  } cases[] = {
      {Value("../a/b:c"), "_a_b_c"},  // slashes become underscores before the dots go
      {Value("   "), "download"},
      {Value("..."), "download"},
      {Value("..hidden"), "hidden"},
      {Value("two\nlines\r\nhere"), "two lines  here"},
      {Value(std::string("nu\0l", 4)), "nul"},
      {Value(42), "download"},
  };
  // Blank, all-dot and non-string input such as 42 all fall back to "download". Each of \n, \r
  // becomes a space, leading dots go, and the NUL byte is dropped.
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.given), c.expected) << c.expected;

  // 300 bytes of two-byte letters: cut to at most 255 bytes, never inside a letter.
  std::string accented;
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
  std::string fitted = SafeName(Value(accented));
  // 150 letters of 2 bytes make 300 bytes; the most whole letters that fit within 255 bytes is
  // 127, which is 254 bytes.
  EXPECT_EQ(fitted.size(), 254u);
  // A letter with its combining mark, and an emoji with its skin tone, go whole.
  EXPECT_EQ(FitBytes("ab" "e\xCC\x81", 4), "ab");
  // "a" is followed by two 4-byte sequences, 9 bytes in all. A limit of 7 would fit one of them,
  // but the pair goes whole, so only "a" is kept.
  EXPECT_EQ(FitBytes("a" "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 7), "a");
  // A string exactly at the limit comes back unchanged.
  EXPECT_EQ(FitBytes("abc", 3), "abc");
}

// Trailing slashes are trimmed and "/" stays itself, but "." and ".." segments are refused as
// traversal rather than resolved; the last case is 1025 bytes long.
TEST(SafeNames, WellFormedPaths) {
  struct Case {
    Value given;
    std::optional<std::string> path;
    // reason is the expected refusal, checked only when path is none.
    std::string reason;
  } cases[] = {
      {Value("/a/b///"), "/a/b", ""},
      {Value("/"), "/", ""},
      {Value("/a/./b"), std::nullopt, "traversal"},
      {Value("/a/../b"), std::nullopt, "traversal"},
      {Value("a/b"), std::nullopt, "notAbsolute"},
      {Value(""), std::nullopt, "notAbsolute"},
      {Value(7), std::nullopt, "notAbsolute"},
      {Value("/a\nb"), std::nullopt, "badCharacters"},
      {Value("/a\xE2\x80\xA8" "b"), std::nullopt, "badCharacters"},
      {Value(std::string("/a\0b", 4)), std::nullopt, "badCharacters"},
      {Value("/" + std::string(1024, 'x')), std::nullopt, "tooLong"},
  };
  for (const auto& c : cases) {
    std::string reason;
    // Streaming c.reason labels a failing case in the test output.
    EXPECT_EQ(WellFormed(c.given, reason), c.path) << c.reason;
    // A success may leave reason as it was, so it is checked only for refusals.
    if (!c.path) {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

// ChosenPath picks an existing file to upload and DownloadTarget a place to save to. Both resolve
// linked folders on the way but refuse a link as the last part of the path.
TEST_F(SafeFilesTest, ChosenPathsAndDownloadTargets) {
  std::string file = write("real/file.txt", "x");
  fs::create_symlink(root_ / "real", root_ / "linked");
  fs::create_symlink(file, root_ / "real/link.txt");
  // One reason string is reused; each expectation on it follows the call that set it.
  std::string reason;
  // Through a linked folder: the answer is the path through the real folder.
  EXPECT_EQ(ChosenPath(Value(path("linked/file.txt")), reason), file);
  EXPECT_EQ(ChosenPath(Value(path("real/link.txt")), reason), std::nullopt);
  EXPECT_EQ(reason, "symlink");
  EXPECT_EQ(ChosenPath(Value(path("real")), reason), std::nullopt);
  EXPECT_EQ(reason, "folderUpload");
  EXPECT_EQ(ChosenPath(Value(path("real/none")), reason), std::nullopt);
  EXPECT_EQ(reason, "missing");

  bool isFolder = false;
  // A trailing slash names a folder: isFolder turns true and the slash is dropped from the answer.
  EXPECT_EQ(DownloadTarget(Value(path("real/")), isFolder, reason), path("real"));
  EXPECT_TRUE(isFolder);
  // "linked" is refused although it leads to a folder, because the link itself is the last part.
  EXPECT_EQ(DownloadTarget(Value(path("linked")), isFolder, reason), std::nullopt);
  EXPECT_EQ(reason, "symlink");
  // A new name under the linked folder comes back under "real", and isFolder goes back to false.
  EXPECT_EQ(DownloadTarget(Value(path("linked/new.bin")), isFolder, reason), path("real/new.bin"));
  EXPECT_FALSE(isFolder);
  EXPECT_EQ(DownloadTarget(Value(file), isFolder, reason), std::nullopt);
  EXPECT_EQ(reason, "exists");
  EXPECT_EQ(DownloadTarget(Value(path("real/link.txt")), isFolder, reason), std::nullopt);
  EXPECT_EQ(reason, "symlink");
  EXPECT_EQ(DownloadTarget(Value(path("nowhere/new.bin")), isFolder, reason), std::nullopt);
  EXPECT_EQ(reason, "folderMissing");
  // A file used as a parent folder is refused as notAFolder rather than as missing.
  EXPECT_EQ(DownloadTarget(Value(file + "/below"), isFolder, reason), std::nullopt);
  EXPECT_EQ(reason, "notAFolder");
}

// Copies are numbered " (n)" before the extension, from the lowest free n: with report.pdf and
// report (1).pdf taken, the answer is report (2).pdf.
TEST_F(SafeFilesTest, FreeNamesCountUpAndRunOut) {
  std::string reason;
  write("report.pdf", "");
  write("report (1).pdf", "");
  EXPECT_EQ(FreePathIn(root_.string(), "report.pdf", reason), path("report (2).pdf"));
  write("notes", "");
  // A name without an extension gets the number at its end.
  EXPECT_EQ(FreePathIn(root_.string(), "notes", reason), path("notes (1)"));
  // A dangling link takes its name too.
  fs::create_symlink(root_ / "gone", root_ / "download");
  // No name means "download"; the dangling link holds that name, so "download (1)" follows.
  EXPECT_EQ(FreePathIn(root_.string(), std::nullopt, reason), path("download (1)"));
  write("full/a.txt", "");
  // With a.txt and a (1).txt through a (99).txt all present, the helper stops instead of trying
  // (100).
  for (int i = 1; i <= 99; ++i) write("full/a (" + std::to_string(i) + ").txt", "");
  EXPECT_EQ(FreePathIn(path("full"), "a.txt", reason), std::nullopt);
  EXPECT_EQ(reason, "noFreeName");
}

// PlanStaging makes a staging folder for a download into a target folder, named from the id "7",
// and reports the name to stage under in staged.
TEST_F(SafeFilesTest, StagingFoldersLeaveTheNameRoom) {
  std::string reason, staged;
  auto folder = PlanStaging(root_.string(), "7", Value("a.txt"), std::nullopt, staged, reason);
  ASSERT_TRUE(folder);
  // rfind with position 0 tests that the folder name starts with the prefix.
  EXPECT_EQ(fs::path(*folder).filename().string().rfind(".velto-arm-7-", 0), 0u);
  EXPECT_EQ(staged, "a.txt");
  // Masking with perms::all drops the special bits, leaving exactly 0700.
  EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A target folder whose path takes about 1000 bytes: only the private root leaves room.
  std::string deep = root_.string();
  while (deep.size() < 1008) deep += "/" + std::string(std::min<size_t>(200, 1008 - deep.size()), 'd');
  // The loop above builds at least 1008 bytes of path from segments of at most 200 bytes, so no
  // single name is too long.
  fs::create_directories(deep);
  fs::create_directories(path("private"));
  // Given a private root, the staging folder is made there when the target folder leaves no room.
  folder = PlanStaging(deep, "7", Value("a.txt"), path("private"), staged, reason);
  ASSERT_TRUE(folder) << reason;
  EXPECT_EQ(fs::path(*folder).parent_path(), root_ / "private");
  // Without a private root, 30 more bytes leave no room at all, and the answer is tooLong.
  EXPECT_EQ(PlanStaging(deep + std::string(30, 'x'), "7", Value("a.txt"), std::nullopt, staged, reason), std::nullopt);
  EXPECT_EQ(reason, "tooLong");

  // A name too long for any template is cut to the first one leaving 16 bytes, keeping its extension.
  std::string longName = std::string(250, 'n') + ".pdf";
  std::string middle = root_.string();
  while (middle.size() < 850) middle += "/" + std::string(std::min<size_t>(200, 850 - middle.size()), 'm');
  // About 850 bytes of folders leave room for the staging folder but not for the 254-byte name.
  fs::create_directories(middle);
  folder = PlanStaging(middle, "7", Value(longName), std::nullopt, staged, reason);
  ASSERT_TRUE(folder) << reason;
  EXPECT_EQ(fs::path(*folder).filename().string().rfind(".velto-arm-7-", 0), 0u);
  // For an 850-byte middle, the folder part "/.velto-arm-7-XXXXXX" adds 20 bytes. So room is 1022
  // - 870 = 152, and the staged name is 148 n's followed by ".pdf".
  size_t room = 1022 - (middle + "/.velto-arm-7-XXXXXX").size();
  EXPECT_EQ(staged.size(), room);
  EXPECT_EQ(staged.substr(staged.size() - 4), ".pdf");
}

TEST_F(SafeFilesTest, UploadCopiesArePrivateAndRefuseLinks) {
  std::string source = write("in/photo.jpg", "pixels");
  std::string reason;
  // The "stage" folder does not exist beforehand, and the call is expected to succeed anyway.
  auto copy = StageUpload(source, path("stage"), reason);
  ASSERT_TRUE(copy) << reason;
  EXPECT_EQ(read(*copy), "pixels");
  // The copy is for the owner to read and write only, 0600.
  EXPECT_EQ(fs::status(*copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A second copy of the same name never replaces the first.
  EXPECT_EQ(StageUpload(source, path("stage"), reason), std::nullopt);
  EXPECT_EQ(reason, "stagingFailed");

  fs::create_symlink(source, root_ / "in/link.jpg");
  // A fresh "stage2" folder makes the refusal come from the link source, not from the copy already
  // in "stage".
  EXPECT_EQ(StageUpload(path("in/link.jpg"), path("stage2"), reason), std::nullopt);
  EXPECT_EQ(reason, "symlink");
  // A staging folder others may enter is not private.
  fs::create_directories(path("open"));
  // The folder gets 0750, so group members may enter it.
  fs::permissions(path("open"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(StageUpload(source, path("open"), reason), std::nullopt);
  EXPECT_EQ(reason, "stagingFailed");
  fs::create_symlink(root_ / "stage", root_ / "stage-link");
  // A staging folder reached through a link is refused as well.
  EXPECT_EQ(StageUpload(source, path("stage-link"), reason), std::nullopt);
  EXPECT_EQ(reason, "stagingFailed");
}

TEST_F(SafeFilesTest, PlacingNeverOverwritesOrFollowsALink) {
  std::string secret = write("secret", "private");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // Paths are relative to root_; reason is the refusal expected from PlaceFile.
    std::string source, destination, reason;
  } cases[] = {
      {"destination exists", [&] { write("out/taken.bin", "theirs"); }, "src/a.bin", "out/taken.bin", "exists"},
      {"dangling link at destination", [&] { fs::create_symlink(root_ / "nothing", root_ / "out/dangle"); },
       "src/a.bin", "out/dangle", "exists"},
      {"source is a link", [&] { fs::create_symlink(secret, root_ / "src/link.bin"); }, "src/link.bin",
       "out/new.bin", "symlink"},
      {"destination folder is a link", [&] { fs::create_symlink(root_ / "out", root_ / "out-link"); }, "src/a.bin",
       "out-link/new.bin", "folderChanged"},
      {"source is a folder", [&] { fs::create_directories(root_ / "src/dir"); }, "src/dir", "out/new.bin",
       "notAFile"},
      {"source missing", [] {}, "src/none.bin", "out/new.bin", "sourceMissing"},
      {"bad name", [] {}, "src/a.bin", "out/" + std::string(256, 'n'), "badName"},
  };
  // src and out are rebuilt for every case, so nothing one case prepares reaches the next. The
  // "bad name" case uses a 256-byte name.
  for (const auto& c : cases) {
    fs::remove_all(root_ / "src");
    fs::remove_all(root_ / "out");
    write("src/a.bin", "mine");
    fs::create_directories(root_ / "out");
    c.prepare();
    auto answer = PlaceFile(Value(path(c.source)), Value(path(c.destination)));
    EXPECT_EQ(answer["ok"], Value(false)) << c.what;
    EXPECT_EQ(reasonOf(answer), c.reason) << c.what;
    // Every refusal must leave the source in place with its contents.
    EXPECT_EQ(read(path("src/a.bin")), "mine") << c.what;
    // Only a real file written by prepare can be read back; the dangling link case has nothing to
    // read.
    if (c.reason == "exists" && !fs::is_symlink(root_ / c.destination)) {
      EXPECT_EQ(read(path(c.destination)), "theirs") << c.what;
    }
  }
  // The "source is a link" case must not have moved or changed the file behind the link.
  EXPECT_EQ(read(secret), "private");

  fs::remove_all(root_ / "out");
  fs::create_directories(root_ / "out");
  auto placed = PlaceFile(Value(path("src/a.bin")), Value(path("out/new.bin")));
  // bytes is 4, the length of "mine".
  EXPECT_EQ(placed, (Value::Object{{"ok", true}, {"path", path("out/new.bin")}, {"bytes", int64_t(4)}}));
  EXPECT_EQ(read(path("out/new.bin")), "mine");
  // A successful place moves the file, so the source is gone.
  EXPECT_TRUE(Missing(path("src/a.bin")));
}

TEST_F(SafeFilesTest, RacesThatSwapInALinkOrAFileAreRefused) {
  std::string secret = write("secret", "private");
  // Each scenario starts with no hook and with the same source, out and elsewhere folders.
  auto reset = [&] {
    testing::stepHook() = nullptr;
    fs::remove_all(root_ / "src");
    fs::remove_all(root_ / "out");
    fs::remove_all(root_ / "elsewhere");
    write("src/a.bin", "mine");
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "elsewhere");
  };
  auto leftovers = [&](const fs::path& folder) {
    int count = 0;
    // Staging entries begin with a dot, so counting dot-named entries finds anything PlaceFile
    // left behind.
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().filename().string()[0] == '.';
    return count;
  };

  // The source is swapped for a link to another file after it was opened.
  reset();
  testing::stepHook() = [&](std::string_view step) {
    if (step != "checked") return;
    // The real file is renamed aside rather than removed, and a link to the secret takes its name.
    fs::rename(root_ / "src/a.bin", root_ / "src/kept.bin");
    fs::create_symlink(secret, root_ / "src/a.bin");
  };
  // The answer must be sourceChanged, with nothing placed at out/new.bin and the secret unchanged.
  auto answer = PlaceFile(Value(path("src/a.bin")), Value(path("out/new.bin")));
  EXPECT_EQ(reasonOf(answer), "sourceChanged");
  EXPECT_TRUE(Missing(path("out/new.bin")));
  EXPECT_TRUE(fs::is_symlink(root_ / "src/a.bin"));  // put back as it was found
  EXPECT_EQ(read(secret), "private");
  EXPECT_EQ(leftovers(root_ / "out"), 0);

  // The destination folder is swapped for a link to another folder after it was checked.
  reset();
  testing::stepHook() = [&](std::string_view step) {
    if (step != "checked") return;
    fs::rename(root_ / "out", root_ / "out-old");
    // The real out is kept as out-old while out becomes a link to elsewhere.
    fs::create_symlink(root_ / "elsewhere", root_ / "out");
  };
  answer = PlaceFile(Value(path("src/a.bin")), Value(path("out/new.bin")));
  // reset removes only out, now a link, so out-old is removed here.
  fs::remove_all(root_ / "out-old");
  EXPECT_EQ(reasonOf(answer), "folderChanged");
  // Nothing may land in the folder the link leads to.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_EQ(read(path("src/a.bin")), "mine");

  // Something appears at the destination just before the final rename: it stays, the source goes back.
  for (bool asLink : {false, true}) {
    reset();
    testing::stepHook() = [&](std::string_view step) {
      // "staged" comes just before the final rename, so the intruder appears after every earlier
      // check passed.
      if (step != "staged") return;
      if (asLink) {
        fs::create_symlink(secret, root_ / "out/new.bin");
      } else {
        std::ofstream(root_ / "out/new.bin") << "theirs";
      }
    };
    answer = PlaceFile(Value(path("src/a.bin")), Value(path("out/new.bin")));
    EXPECT_EQ(reasonOf(answer), "exists") << asLink;
    // No recovery path is given, since the source is back at its own name.
    EXPECT_EQ(answer.find("recoveryPath"), nullptr);
    EXPECT_EQ(read(path("src/a.bin")), "mine") << asLink;
    EXPECT_EQ(fs::is_symlink(root_ / "out/new.bin"), asLink);
    // Reading through the link gives the secret's contents, so neither the link nor its target was
    // written.
    EXPECT_EQ(read(path("out/new.bin")), asLink ? "private" : "theirs");
    EXPECT_EQ(leftovers(root_ / "out"), 0);
  }
}

// RemoveIfSame removes a path only while it is still the file with the given device and inode
// numbers.
TEST_F(SafeFilesTest, RemoveIfSameRemovesOnlyThatFile) {
  std::string at = write("f", "one");
  struct stat info;
  ASSERT_EQ(lstat(at.c_str(), &info), 0);
  // Replaced by another file of the same name: not removed, and put back.
  fs::rename(at, path("f-old"));
  write("f", "two");
  bool ran = false;
  // The new f has another inode, so nothing is removed, the callback runs, and "two" stays.
  EXPECT_FALSE(RemoveIfSame(at, info.st_dev, info.st_ino, nullptr, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(read(at), "two");
  // With the new file's identity, removal succeeds; a third call finds nothing and answers false.
  ASSERT_EQ(lstat(at.c_str(), &info), 0);
  EXPECT_TRUE(RemoveIfSame(at, info.st_dev, info.st_ino, nullptr));
  EXPECT_TRUE(Missing(at));
  EXPECT_FALSE(RemoveIfSame(at, info.st_dev, info.st_ino, nullptr));
}

TEST_F(SafeFilesTest, PlacingAcrossVolumesCopiesChecksAndRemovesTheSource) {
  // /dev/shm is a memory file system, another volume than the temporary folder on most machines.
  struct stat here, there;
  // The test runs only where /dev/shm exists, is writable and lies on another device than root_.
  if (stat(root_.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev ||
      access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second volume to write to";
  }
  fs::path other = fs::path("/dev/shm") / ("safe-files-" + std::to_string(::getpid()));
  fs::remove_all(other);
  fs::create_directories(other);
  std::string source = (other / "big.bin").string();
  // 3 << 20 is 3,145,728 bytes of 'q', which "bytes" must report exactly.
  std::string data(3 << 20, 'q');
  std::ofstream(source, std::ios::binary) << data;
  // The 0640 mode is expected to carry over to the placed file, as the check below shows.
  chmod(source.c_str(), 0640);
  auto answer = PlaceFile(Value(source), Value(path("moved.bin")));
  EXPECT_EQ(answer, (Value::Object{{"ok", true}, {"path", path("moved.bin")}, {"bytes", int64_t(data.size())}}));
  EXPECT_EQ(read(path("moved.bin")), data);
  EXPECT_TRUE(Missing(source));
  EXPECT_EQ(fs::status(path("moved.bin")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The source is replaced while it is being copied: the copy is placed, the other file stays.
  std::ofstream(source, std::ios::binary) << "first";
  // At "staged" the copy already holds "first"; the source's name is then given to a new file.
  testing::stepHook() = [&](std::string_view step) {
    if (step != "staged") return;
    fs::remove(source);
    std::ofstream(source, std::ios::binary) << "second";
  };
  answer = PlaceFile(Value(source), Value(path("again.bin")));
  EXPECT_EQ(answer["ok"], Value(true));
  // sourceLeft marks that the source was not removed, since it was no longer the file that was
  // copied.
  EXPECT_EQ(answer["sourceLeft"], Value(true));
  EXPECT_EQ(read(path("again.bin")), "first");
  EXPECT_EQ(read(source), "second");
  // The /dev/shm folder lies outside root_, so TearDown does not remove it.
  fs::remove_all(other);
}

}  // namespace
}  // namespace velto_files
