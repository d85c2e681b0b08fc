/*
 * Exercises the file-handling helpers of WebKitDownloads on a real temporary folder: placing a
 * finished download under a free name, replacing only the file the user picked, creating and
 * removing staging folders, checking absolute paths and source URLs, and writing source marks as
 * extended attributes. Each test gets its own folder, cleared before it runs and removed after it.
 * The fixture helpers write and read whole files and take a file's device and inode with lstat,
 * the same pair place() is given to decide whether the chosen file is still the one the user saw.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "webkit/webkit_downloads.h"

namespace {

namespace fs = std::filesystem;

class DownloadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep parallel processes and separate tests from
    // sharing a folder.
    folder_ = fs::temp_directory_path() /
              ("velto-dlfiles-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string write(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // path comes back as a string so a call can be passed straight to place() as the source.
    std::ofstream(path) << text;
    return path.string();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // lstat gives a link's own device and inode, not its target's; the result is unchecked, so the
  // path must exist.
  static WebKitDownloads::FileIdentity identity(const fs::path& path) {
    struct stat st;
    ::lstat(path.c_str(), &st);
    return {static_cast<int32_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  fs::path folder_;
};

// With a.zip and a (1).zip both taken, the counter goes on to 2 and is put before the extension,
// and neither existing file is touched.
TEST_F(DownloadFilesTest, PlacingTakesTheFirstFreeNameAndNeverOverwrites) {
  write(folder_ / "a.zip", "old");
  write(folder_ / "a (1).zip", "older");
  auto placed = WebKitDownloads::place(write(folder_ / "src1", "new"), (folder_ / "a.zip").string(), std::nullopt);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (folder_ / "a (2).zip").string());
  EXPECT_EQ(read(folder_ / "a.zip"), "old");
  EXPECT_EQ(read(*placed), "new");

  write(folder_ / "archive.tar.gz", "x");
  placed = WebKitDownloads::place(write(folder_ / "src2", "y"), (folder_ / "archive.tar.gz").string(), std::nullopt);
  // Only the last extension counts, so archive.tar.gz becomes archive.tar (1).gz, and a name with
  // no dot gets the counter at its end.
  EXPECT_EQ(placed, (folder_ / "archive.tar (1).gz").string());
  write(folder_ / "notes", "x");
  placed = WebKitDownloads::place(write(folder_ / "src3", "y"), (folder_ / "notes").string(), std::nullopt);
  EXPECT_EQ(placed, (folder_ / "notes (1)").string());

  // A link in the destination's place is an existing name, never followed.
  fs::create_directories(folder_ / "elsewhere");
  // A dangling link: its target doesn't exist, so a place() that followed it would create
  // elsewhere/target.
  fs::create_symlink(folder_ / "elsewhere" / "target", folder_ / "linked.txt");
  placed = WebKitDownloads::place(write(folder_ / "src4", "z"), (folder_ / "linked.txt").string(), std::nullopt);
  EXPECT_EQ(placed, (folder_ / "linked (1).txt").string());
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere" / "target"));
}

// Passing the identity of the file now at the name lets place() overwrite that name instead of
// choosing a new one.
TEST_F(DownloadFilesTest, OnlyTheChosenFileItselfIsReplaced) {
  write(folder_ / "chosen.txt", "mine");
  auto chosen = identity(folder_ / "chosen.txt");
  auto placed = WebKitDownloads::place(write(folder_ / "s1", "fresh"), (folder_ / "chosen.txt").string(), chosen);
  EXPECT_EQ(placed, (folder_ / "chosen.txt").string());
  EXPECT_EQ(read(folder_ / "chosen.txt"), "fresh");

  // Swapped for another file (another inode) meanwhile: it stays, the download takes a new name.
  // (The new file is made while the old one still exists, so it can't reuse its inode.)
  auto before = identity(folder_ / "chosen.txt");
  write(folder_ / "keepme", "swapped in");
  fs::rename(folder_ / "keepme", folder_ / "chosen.txt");
  // The identity taken before the swap no longer matches the inode at the name, so the swapped-in
  // file is kept.
  placed = WebKitDownloads::place(write(folder_ / "s2", "late"), (folder_ / "chosen.txt").string(), before);
  EXPECT_EQ(placed, (folder_ / "chosen (1).txt").string());
  EXPECT_EQ(read(folder_ / "chosen.txt"), "swapped in");

  // A move that fails for another reason than an existing name gives up at once.
  placed = WebKitDownloads::place((folder_ / "missing-source").string(), (folder_ / "x.txt").string(), std::nullopt);
  // A missing source and a missing parent folder both make the move fail for a reason other than
  // an existing name, so no counted names are tried.
  EXPECT_EQ(placed, std::nullopt);
  placed = WebKitDownloads::place(write(folder_ / "s3", "q"), (folder_ / "no-folder" / "x.txt").string(), std::nullopt);
  EXPECT_EQ(placed, std::nullopt);
}

// makeStaging creates a hidden folder named from the uuid with mode 0700 and refuses one that
// already exists; removeStaging accepts only the exact absolute form it builds.
TEST_F(DownloadFilesTest, StagingFoldersAreOwnerOnlyAndRemovedOnlyInTheirExactForm) {
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto staging = WebKitDownloads::makeStaging(folder_.string(), uuid);
  ASSERT_TRUE(staging);
  EXPECT_EQ(*staging, (folder_ / (".velto-download-" + uuid)).string());
  struct stat st;
  ASSERT_EQ(::lstat(staging->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(WebKitDownloads::makeStaging(folder_.string(), uuid));  // exists already

  fs::create_directories(folder_ / "victim");
  write(folder_ / "victim" / "data", "keep");
  // A link named like a staging folder that points at a folder holding data: removeStaging must
  // refuse it and leave victim/data in place.
  fs::create_symlink(folder_ / "victim", folder_ / (".velto-download-" + std::string("1F8FAD5B-D9CB-469F-A165-70867728950E")));
  // linkedParent reaches the real staging folder through a link; like the trailing slash, the ./
  // step and the relative form, it is refused.
  fs::create_symlink(folder_, folder_ / "linkedParent");
  struct Case {
    std::string path;
    bool answer;
  } cases[] = {
      {(folder_ / ".velto-download-not-a-uuid").string(), false},
      {(folder_ / ".velto-download-1F8FAD5B-D9CB-469F-A165-70867728950E").string(), false},  // a link
      {*staging + "/", false},
      {(folder_ / "." / (".velto-download-" + uuid)).string(), false},
      {"relative/.velto-download-" + uuid, false},
      {(folder_ / "linkedParent" / (".velto-download-" + uuid)).string(), false},
      {(folder_ / ".velto-download-2F8FAD5B-D9CB-469F-A165-70867728950E").string(), true},  // already gone
      {*staging, true},
  };
  // A well-formed path that no longer exists counts as removed; the real staging folder comes last
  // and must be gone afterwards.
  for (const Case& c : cases) EXPECT_EQ(WebKitDownloads::removeStaging(c.path), c.answer) << c.path;
  EXPECT_FALSE(fs::exists(*staging));
  EXPECT_EQ(read(folder_ / "victim" / "data"), "keep");
}

// Only absolute paths with no empty, "." or ".." step and no trailing slash pass; the root itself
// fails.
TEST_F(DownloadFilesTest, PlainAbsolutePathsAndWhereFromURLs) {
  for (const char* plain : {"/a/b", "/a"}) EXPECT_TRUE(WebKitDownloads::plainAbsolute(plain)) << plain;
  for (const char* bad : {"/", "/a/", "/a//b", "/a/./b", "/a/../b", "a/b", ""}) {
    EXPECT_FALSE(WebKitDownloads::plainAbsolute(bad)) << bad;
  }
  // User and password are dropped and the scheme's case kept; file: and data: URLs, and no URL,
  // give nothing.
  EXPECT_EQ(WebKitDownloads::quarantineURL(std::string("https://user:pw@host.test/f?q=1")), "https://host.test/f?q=1");
  EXPECT_EQ(WebKitDownloads::quarantineURL(std::string("FTP://host.test/f")), "FTP://host.test/f");
  EXPECT_EQ(WebKitDownloads::quarantineURL(std::string("file:///etc/passwd")), std::nullopt);
  EXPECT_EQ(WebKitDownloads::quarantineURL(std::string("data:text/plain,hi")), std::nullopt);
  EXPECT_EQ(WebKitDownloads::quarantineURL(std::nullopt), std::nullopt);
}

TEST_F(DownloadFilesTest, MarksRecordTheSourcesOfRegularProfilesOnly) {
  std::string file = write(folder_ / "f.bin", "x");
  // The probe checks that this file system accepts user attributes; the test is skipped where it
  // doesn't.
  if (::lsetxattr(file.c_str(), "user.velto.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  WebKitDownloads::markDownloaded(file, std::string("https://u:p@src.test/f.bin"), std::string("http://page.test/"), "");
  auto attribute = [&](const char* name) -> std::optional<std::string> {
    char buffer[4096];
    ssize_t n = ::lgetxattr(file.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  };
  // The quarantine mark is a JSON object whose data URL has lost its credentials.
  auto quarantine = velto::parseJSON(attribute("user.velto.quarantine").value_or(""));
  ASSERT_TRUE(quarantine);
  EXPECT_EQ((*quarantine)["LSQuarantineType"], velto::Value("LSQuarantineTypeWebDownload"));
  EXPECT_EQ((*quarantine)["LSQuarantineDataURL"], velto::Value("https://src.test/f.bin"));
  EXPECT_EQ((*quarantine)["LSQuarantineOriginURL"], velto::Value("http://page.test/"));
  EXPECT_EQ(attribute("user.xdg.origin.url"), "https://src.test/f.bin");
  EXPECT_EQ(attribute("user.xdg.referrer.url"), "http://page.test/");

  std::string secret = write(folder_ / "p.bin", "x");
  // For this profile the quarantine mark is still written, but it holds no data URL and the origin
  // attribute is absent.
  WebKitDownloads::markDownloaded(secret, std::string("https://src.test/f.bin"), std::nullopt, "incognito@");
  char buffer[4096];
  ssize_t n = ::lgetxattr(secret.c_str(), "user.velto.quarantine", buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  auto privateMarks = velto::parseJSON(std::string(buffer, static_cast<size_t>(n)));
  EXPECT_FALSE(privateMarks->asObject().contains("LSQuarantineDataURL"));
  EXPECT_LT(::lgetxattr(secret.c_str(), "user.xdg.origin.url", buffer, sizeof buffer), 0);
}

}  // namespace
