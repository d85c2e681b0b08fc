/*
 * Tests PluginFiles: pure checks of path splitting, the approval hash and cause names, then
 * fixture tests that build folders under a fresh mkdtemp folder and check manifest limits, links,
 * FIFOs, script entries, text refusals, data folders and log rotation. The fixture removes its
 * tree in TearDown and closes every descriptor it recorded in its destructor, which runs
 * afterwards.
 */
#include "plugins/store/plugin_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using plugins::ManifestRead;
namespace PF = plugins::PluginFiles;

namespace {

class PluginFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place and creates the folder, giving each test its own root.
    char tmpl[] = "/tmp/velto-plugin-files-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root); }
  // Creates parent folders, writes the bytes exactly, then sets the mode, so tests can make
  // executables (0755) as well as plain files.
  void write(const std::string& rel, const std::string& content, unsigned mode = 0644) {
    fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
  }
  // An empty rel opens root itself; each descriptor is remembered so the destructor closes it.
  plugins::OpenedFolder open(const std::string& rel = "") {
    auto f = PF::openFolder(rel.empty() ? root : root + "/" + rel);
    EXPECT_TRUE(f.has_value());
    opened.push_back(f->fd);
    return *f;
  }
  ~PluginFilesTest() override {
    for (int fd : opened) ::close(fd);
  }
  std::string root;
  std::vector<int> opened;
};

// Each bad case has an empty, "." or ".." piece somewhere; "..." passes because it is just a name.
TEST(PluginFilesPure, PathPartsRefusesAnythingButPlainRelativePaths) {
  for (std::string bad : {"", "/a", "a/", "a//b", "./a", "a/./b", "a/../b", ".."})
    EXPECT_FALSE(PF::pathParts(bad)) << bad;
  EXPECT_FALSE(PF::pathParts(std::string("a\0b", 3)));
  EXPECT_EQ(PF::pathParts("a/b.c/d"), (std::vector<std::string>{"a", "b.c", "d"}));
  EXPECT_EQ(PF::pathParts("..."), (std::vector<std::string>{"..."}));
}

TEST(PluginFilesPure, ApprovalHashCoversTextNulAndIdentity) {
  // A fixed digest pins the exact byte layout of text, NUL and identity, so any change to that
  // layout fails here.
  EXPECT_EQ(PF::approvalHash("abc", "bundled"), "ce5fca72fc36ff8233c49db57294088fc7b137b35dbfd2387eac74f56125c13a");
  // SHA-256 of the one byte 0x00.
  EXPECT_EQ(PF::approvalHash("", ""), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

// Name lookup is case-sensitive; ELOOP maps to folder, and an errno with no case of its own (EIO)
// falls to io.
TEST(PluginFilesPure, CausesReadOnlyTheirOwnNames) {
  EXPECT_EQ(plugins::causeFromName("permission"), plugins::FailureCause::permission);
  EXPECT_FALSE(plugins::causeFromName("Permission"));
  EXPECT_EQ(plugins::causeFromErrno(ENOSPC), plugins::FailureCause::disk);
  EXPECT_EQ(plugins::causeFromErrno(ELOOP), plugins::FailureCause::folder);
  EXPECT_EQ(plugins::causeFromErrno(EIO), plugins::FailureCause::io);
}

TEST_F(PluginFilesTest, ManifestLimitsLinksAndSpecialFiles) {
  // Exactly kManifestLimit bytes still reads as text; one byte more is tooBig.
  write("a/plugin.json", std::string(PF::kManifestLimit, 'x'));
  EXPECT_EQ(PF::readManifest(open("a")).status, ManifestRead::Status::text);
  write("b/plugin.json", std::string(PF::kManifestLimit + 1, 'x'));
  EXPECT_EQ(PF::readManifest(open("b")).status, ManifestRead::Status::tooBig);
  write("c/real.json", "{}");
  // A relative link inside the folder still counts as a link, not as its target.
  fs::create_symlink("real.json", fs::path(root) / "c/plugin.json");
  EXPECT_EQ(PF::readManifest(open("c")).status, ManifestRead::Status::link);
  fs::create_directories(fs::path(root) / "d");
  ::mkfifo((root + "/d/plugin.json").c_str(), 0600);
  EXPECT_EQ(PF::readManifest(open("d")).status, ManifestRead::Status::notFile);  // and doesn't block
  fs::create_directories(fs::path(root) / "e");
  EXPECT_EQ(PF::readManifest(open("e")).status, ManifestRead::Status::missing);
  // The bytes 0xFF and 0xFE never occur in UTF-8, so the file reads as unreadable.
  write("f/plugin.json", "\xff\xfe");
  EXPECT_EQ(PF::readManifest(open("f")).status, ManifestRead::Status::unreadable);
}

// openFolder follows the link, so both opens give the same identity and the canonical target path.
TEST_F(PluginFilesTest, FolderThroughALinkIsTheTargetsFolder) {
  write("target/plugin.json", "{}");
  fs::create_directory_symlink("target", fs::path(root) / "alias");
  auto a = open("alias");
  auto t = open("target");
  EXPECT_EQ(a.id, t.id);
  EXPECT_EQ(a.path, fs::canonical(fs::path(root) / "target").string());
}

// Sizes straddle kScriptEntryLimit; alias.js is a link, "lib/../main.js" has a ".." piece, and
// bin/data has no execute bits.
TEST_F(PluginFilesTest, ScriptEntryAndLocalProgram) {
  write("p/main.js", "x");
  write("p/big.js", std::string(PF::kScriptEntryLimit, 'x'));
  write("p/bigger.js", std::string(PF::kScriptEntryLimit + 1, 'x'));
  write("p/bin/tool", "#!/bin/sh\n", 0755);
  write("p/bin/data", "", 0644);
  fs::create_symlink("main.js", fs::path(root) / "p/alias.js");
  auto f = open("p");
  EXPECT_EQ(PF::scriptEntry("main.js", f), "main.js");
  EXPECT_EQ(PF::scriptEntry("big.js", f), "big.js");
  EXPECT_FALSE(PF::scriptEntry("bigger.js", f));
  EXPECT_FALSE(PF::scriptEntry("alias.js", f));
  EXPECT_FALSE(PF::scriptEntry("lib/../main.js", f));
  EXPECT_EQ(PF::localProgram("bin/tool", f), "./bin/tool");
  EXPECT_FALSE(PF::localProgram("bin/data", f));
}

// 1048576 bytes is exactly the default limit and passes, while 1048577 is refused as "1 MB"; a
// lone 0xC3 starts a two-byte sequence with nothing after it.
TEST_F(PluginFilesTest, ReadTextSentences) {
  write("p/ok.txt", std::string(1048576, 'a'));
  write("p/big.txt", std::string(1048577, 'a'));
  write("p/bad.txt", "\xc3");
  write("p/small.txt", std::string(600, 'a'));
  fs::create_directories(fs::path(root) / "p/dir");
  fs::create_symlink("ok.txt", fs::path(root) / "p/alias.txt");
  auto f = open("p");
  auto reason = [&](std::string_view path, size_t limit = 1048576) {
    auto r = PF::readText(path, f, limit);
    return std::holds_alternative<plugins::FolderRefusal>(r) ? std::get<plugins::FolderRefusal>(r).reason
                                                             : std::string("text");
  };
  EXPECT_EQ(reason("ok.txt"), "text");
  EXPECT_EQ(reason("big.txt"), "the file is over 1 MB");
  EXPECT_EQ(reason("small.txt", 512), "the file is over 512 bytes");  // never "0 MB"
  // ok.txt holds 1048576 bytes, over 65536, and 65536 / 1024 prints as 64 KB.
  EXPECT_EQ(reason("ok.txt", 65536), "the file is over 64 KB");
  EXPECT_EQ(reason("bad.txt"), "the file isn't UTF-8 text");
  EXPECT_EQ(reason("dir"), "the path isn't a file");
  // alias.txt is a link, so O_NOFOLLOW on the last piece answers ELOOP.
  EXPECT_EQ(reason("alias.txt"), "the path goes through a link");
  EXPECT_EQ(reason("none"), "the file wasn't found");
  EXPECT_EQ(reason("../x"), "the path isn't a plain path inside the plugin's folder");
}

// A log of exactly kLogRotateSize stays put; one byte over is renamed to plugin.log.1 and a new
// empty 0600 log is opened in blocking mode.
TEST_F(PluginFilesTest, DataFolderAndLogRotation) {
  fs::create_directories(fs::path(root) / "data");
  auto d = PF::openDataFolder(root + "/data");
  ASSERT_TRUE(d);
  opened.push_back(d->fd);
  EXPECT_TRUE(fs::is_directory(fs::path(root) / "data/home"));
  write("data/plugin.log", std::string(1048576, 'a'));
  int fd = PF::openLog(*d);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(fs::exists(fs::path(root) / "data/plugin.log.1"));
  write("data/plugin.log", std::string(1048577, 'a'));
  fd = PF::openLog(*d);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
  EXPECT_EQ(fs::file_size(fs::path(root) / "data/plugin.log.1"), 1048577u);
  EXPECT_EQ(fs::file_size(fs::path(root) / "data/plugin.log"), 0u);
  EXPECT_EQ(fs::status(fs::path(root) / "data/plugin.log").permissions() & fs::perms::all, fs::perms(0600));

  // With plugin.log a link, openLog fails with ELOOP rather than writing through it.
  fs::remove(fs::path(root) / "data/plugin.log");
  fs::create_symlink("plugin.log.1", fs::path(root) / "data/plugin.log");
  errno = 0;
  EXPECT_EQ(PF::openLog(*d), -1);
  EXPECT_EQ(errno, ELOOP);

  fs::create_directories(fs::path(root) / "data2");
  // A home that is a link to another folder makes the whole data folder refused.
  fs::create_directory_symlink("/tmp", fs::path(root) / "data2/home");
  EXPECT_FALSE(PF::openDataFolder(root + "/data2"));
}

}  // namespace
