/*
 * Exercises the file helpers against a fresh temporary folder holding a file, a folder with one
 * file inside, a link to each, and a FIFO. SetUp builds that tree and opens the root as
 * `folderFD_` for the descriptor-relative calls, and TearDown closes it and removes the tree, so
 * each test starts from the same layout. Table-driven cases check each ReadStatus and each errno
 * openBelow answers, alongside tests of atomic replacement, fresh-file writes, disk-full
 * reporting, recursive emptying, folder creation and path joining.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velto::files {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the array must be writable and ends up holding the
    // created path.
    char pattern[] = "/tmp/velto-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // file (5 bytes), folder/inner (3 bytes), link -> file, folderLink -> folder, fifo
    write("file", "hello");
    fs::create_directory(root_ + "/folder");
    write("folder/inner", "abc");
    fs::create_symlink("file", root_ + "/link");
    fs::create_directory_symlink("folder", root_ + "/folderLink");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // Opened only after the fixture tree exists; TearDown closes it only when the open succeeded.
    folderFD_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFD_, 0);
  }
  void TearDown() override {
    if (folderFD_ >= 0) close(folderFD_);
    fs::remove_all(root_);
  }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // Writes through a temporary stream that is flushed and closed at the end of the statement.
  void write(const std::string& name, const std::string& contents) {
    std::ofstream(path(name), std::ios::binary) << contents;
  }
  // Reads the whole file as bytes; an absent file gives an empty string.
  static std::string contentsOf(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
  int folderFD_ = -1;
};

TEST_F(Files, AtomicReplaceWritesAndLeavesNoTemporary) {
  auto written = atomicReplace(path("file"), "replaced", 0600);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(contentsOf(path("file")), "replaced");
  EXPECT_FALSE(fs::exists(path("file.tmp")));
  struct stat st;
  ASSERT_EQ(stat(path("file").c_str(), &st), 0);
  // The mode is checked to be exactly 0600, which atomicReplace sets with fchmod after creating
  // the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Empty contents and a target that didn't exist yet still give a file, with the requested mode.
  ASSERT_TRUE(atomicReplace(path("new"), "", 0640).ok());
  ASSERT_EQ(stat(path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(Files, AtomicReplaceFailuresLeaveTargetsAlone) {
  // The target is a folder: the rename fails and the temporary goes away.
  EXPECT_FALSE(atomicReplace(path("folder"), "x").ok());
  EXPECT_FALSE(fs::exists(path("folder.tmp")));
  EXPECT_TRUE(fs::is_directory(path("folder")));

  // The folder doesn't exist.
  EXPECT_FALSE(atomicReplace(path("absent/file"), "x").ok());

  // A link planted at the temporary's name is not followed.
  fs::create_symlink("file", path("victim.tmp"));
  // The temporary's open refuses the planted link, so the link's target keeps its original
  // "hello".
  EXPECT_FALSE(atomicReplace(path("victim"), "x").ok());
  EXPECT_EQ(contentsOf(path("file")), "hello");
}

TEST_F(Files, WriteNewFileWritesOnlyAFreshFileAndTellsWhyNot) {
  // One mebibyte, so the write goes well past a single small buffer.
  std::string large(1 << 20, 'x');
  EXPECT_EQ(writeNewFile(path("fresh"), large, 0600), 0);
  EXPECT_EQ(contentsOf(path("fresh")), large);
  // Taken names, links among them, are never written through.
  EXPECT_EQ(writeNewFile(path("file"), "x"), EEXIST);
  // A link at the name is refused with EEXIST and its target stays untouched.
  EXPECT_EQ(writeNewFile(path("link"), "x"), EEXIST);
  EXPECT_EQ(contentsOf(path("file")), "hello");
  // A missing parent folder surfaces as the open's ENOENT.
  EXPECT_EQ(writeNewFile(path("absent/file"), "x"), ENOENT);
}

TEST_F(Files, WriteAndFlushReportsAFullDisk) {
  // Every write to /dev/full fails with ENOSPC, which writeAndFlush must report.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(writeAndFlush(full, "bytes"), ENOSPC);
  close(full);
  int fd = open(path("flushed").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writeAndFlush(fd, "all of it"), 0);
  close(fd);
  EXPECT_EQ(contentsOf(path("flushed")), "all of it");
}

TEST_F(Files, ReadBoundedStatuses) {
  struct Case {
    std::string name;
    size_t limit;
    bool followLinks;
    ReadStatus status;
    std::string contents;
  };
  // Rows, in order: limit above the size, limit equal to the size (still ok), limit one below
  // (tooBig), missing, a path below a file, a folder, a FIFO, a link followed and refused, and a
  // 300-character name.
  const Case cases[] = {
      {"file", 100, true, ReadStatus::ok, "hello"},
      {"file", 5, true, ReadStatus::ok, "hello"},
      {"file", 4, true, ReadStatus::tooBig, ""},
      {"absent", 100, true, ReadStatus::missing, ""},
      {"file/below", 100, true, ReadStatus::missing, ""},
      {"folder", 100, true, ReadStatus::notFile, ""},
      {"fifo", 100, true, ReadStatus::notFile, ""},
      {"link", 100, true, ReadStatus::ok, "hello"},
      {"link", 100, false, ReadStatus::notFile, ""},
      {std::string(300, 'n'), 100, true, ReadStatus::unreadable, ""},
  };
  for (const auto& c : cases) {
    auto read = readBounded(path(c.name), c.limit, c.followLinks);
    // Status names are compared as strings so a failure prints a readable status rather than a
    // number.
    EXPECT_STREQ(statusName(read.status), statusName(c.status)) << c.name.substr(0, 20);
    // Failed reads must leave `contents` empty. The name is cut to 20 characters to keep the
    // 300-character case readable.
    EXPECT_EQ(read.contents, c.contents) << c.name.substr(0, 20);
  }
  // A 300-character name exceeds the usual 255-byte name limit, so the open fails with
  // ENAMETOOLONG and that errno is kept.
  EXPECT_EQ(readBounded(path(std::string(300, 'n')), 1).error, ENAMETOOLONG);
}

TEST_F(Files, ReadBoundedAtStatuses) {
  struct Case {
    const char* relative;
    ReadStatus status;
    const char* contents;
  };
  // "./folder/./inner" shows "." parts are skipped. The "folder/../file" case reads as unreadable
  // because openBelow answers EINVAL for "..". A link as the last component or on the way reads as
  // notFile.
  const Case cases[] = {
      {"file", ReadStatus::ok, "hello"},
      {"folder/inner", ReadStatus::ok, "abc"},
      {"./folder/./inner", ReadStatus::ok, "abc"},
      {"folder", ReadStatus::notFile, ""},
      {"link", ReadStatus::notFile, ""},
      {"folderLink/inner", ReadStatus::notFile, ""},
      {"absent", ReadStatus::missing, ""},
      {"folder/../file", ReadStatus::unreadable, ""},
      {"fifo", ReadStatus::notFile, ""},
  };
  for (const auto& c : cases) {
    auto read = readBoundedAt(folderFD_, c.relative, 100);
    EXPECT_STREQ(statusName(read.status), statusName(c.status)) << c.relative;
    EXPECT_EQ(read.contents, c.contents) << c.relative;
  }
  // The file holds 3 bytes, so a limit of 2 gives tooBig.
  EXPECT_EQ(readBoundedAt(folderFD_, "folder/inner", 2).status, ReadStatus::tooBig);
}

TEST_F(Files, OpenBelowRefusesWhatLeavesTheFolder) {
  using namespace std::string_literals;
  struct Case {
    std::string relative;
    int error;
  };
  // The "s" suffix keeps the NUL inside the std::string, so openBelow sees ".." followed by a NUL
  // rather than a string ending early.
  const Case cases[] = {
      {"", EINVAL},
      {"/etc/passwd", EINVAL},
      {"..", EINVAL},
      {"folder/../file", EINVAL},
      {"folder//inner", EINVAL},
      {"folder/", EINVAL},
      {"..\0/file"s, EINVAL},
      {"link", ELOOP},
      {"folderLink/inner", ENOTDIR},
      {"absent/inner", ENOENT},
  };
  for (const auto& c : cases) EXPECT_EQ(openBelow(folderFD_, c.relative, O_RDONLY), -c.error) << c.relative;

  // The mode reaches the created file, and the file lands inside "folder" through the walk.
  int fd = openBelow(folderFD_, "folder/created", O_CREAT | O_EXCL | O_WRONLY, 0640);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(path("folder/created").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // "." alone names the folder itself.
  fd = openBelow(folderFD_, ".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  close(fd);
}

TEST_F(Files, RemoveContentsBelowEmptiesTheFolderButNotWhatItsLinksPointAt) {
  // A folder to empty beside the fixture's: nested folders, a file, and links out of it.
  fs::create_directories(path("doomed/a/b"));
  write("doomed/a/b/deep", "x");
  write("doomed/top", "y");
  // Absolute links from inside the doomed tree to the fixture's file and folder; emptying must
  // unlink them without touching their targets.
  fs::create_symlink(root_ + "/file", path("doomed/fileLink"));
  fs::create_directory_symlink(root_ + "/folder", path("doomed/a/folderLink"));
  int doomed = open(path("doomed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(doomed, 0);
  EXPECT_TRUE(removeContentsBelow(doomed));
  // The folder itself stays and only its contents go.
  EXPECT_TRUE(fs::is_empty(path("doomed")));
  close(doomed);
  EXPECT_EQ(contentsOf(path("file")), "hello");
  EXPECT_EQ(contentsOf(path("folder/inner")), "abc");

  // A tree deeper than 64 levels is refused.
  std::string deep = path("deep");
  for (int i = 0; i < 70; ++i) deep += "/d";
  fs::create_directories(deep);
  int top = open(path("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  EXPECT_FALSE(removeContentsBelow(top));
  close(top);
}

TEST_F(Files, MakeFoldersAndQueries) {
  // Creates two missing parents on the way to "c".
  EXPECT_TRUE(makeFolders(path("a/b/c"), 0700));
  EXPECT_TRUE(isFolder(path("a/b/c")));
  EXPECT_TRUE(makeFolders(path("a/b/c")));  // already there
  // A file as parent can't hold a folder, so the result is false.
  EXPECT_FALSE(makeFolders(path("file/sub")));
  EXPECT_TRUE(exists(path("file")));
  EXPECT_FALSE(isFolder(path("file")));
  EXPECT_FALSE(exists(path("absent")));
}

TEST(FilePaths, TildeAndJoin) {
  // Each pair is computed up front and compared in the loop below.
  const std::pair<std::string, std::string> cases[] = {
      {expandTilde("~", "/home/u"), "/home/u"},
      {expandTilde("~/x/y", "/home/u"), "/home/u/x/y"},
      {expandTilde("~/x", "/home/u/"), "/home/u/x"},
      {expandTilde("~other/x", "/home/u"), "~other/x"},
      {expandTilde("/abs/~", "/home/u"), "/abs/~"},
      {joinPath("/a", "b"), "/a/b"},
      {joinPath("/a/", "b"), "/a/b"},
      {joinPath("/a/", "/b"), "/a/b"},
      {joinPath("", "b"), "b"},
      {joinPath("/a", ""), "/a"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace velto::files
