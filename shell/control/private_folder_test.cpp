/*
 * Tests PrivateFolder against real files under a fresh /tmp folder for each test. It covers the
 * data folder's modes, symlinks and owner, an access list on it, the modes, owners and access
 * lists of an ancestor, and making a file private. Folders are checked through openFolder, and
 * ancestors through ancestorProblem on the descriptor that openFolder returns.
 */
#include "shell/control/private_folder.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace control {
namespace {

namespace fs = std::filesystem;
// The uid given to chown and to named access-list entries as the other user.
constexpr uid_t kSomeoneElse = 12345;

// Adds an entry for another user with the given rights, then sets the mask (the group bits the
// mode shows) to `mask`.
void allowSomeoneElse(const std::string& path, acl_perm_t rights, acl_perm_t mask) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  acl_t acl = acl_from_mode(st.st_mode & 0777);  // any earlier entries go
  ASSERT_NE(acl, nullptr);
  acl_entry_t entry;
  // A list with a named user entry also needs a mask entry to be valid, so both are added before
  // acl_set_file.
  ASSERT_EQ(acl_create_entry(&acl, &entry), 0);
  acl_set_tag_type(entry, ACL_USER);
  uid_t who = kSomeoneElse;
  acl_set_qualifier(entry, &who);
  acl_permset_t perms;
  acl_get_permset(entry, &perms);
  acl_add_perm(perms, rights);
  acl_entry_t maskEntry;
  ASSERT_EQ(acl_create_entry(&acl, &maskEntry), 0);
  acl_set_tag_type(maskEntry, ACL_MASK);
  acl_get_permset(maskEntry, &perms);
  acl_clear_perms(perms);
  acl_add_perm(perms, mask);
  // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
  // failure here.
  ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0) << path;
  acl_free(acl);
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-private-XXXXXX";
    root_ = mkdtemp(pattern);
    data_ = root_ / "data";
    fs::create_directory(data_);
    ::chmod(data_.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::optional<std::string> folderProblem(const fs::path& path) {
    // A returned descriptor is closed so that only the message is compared.
    auto [fd, problem] = PrivateFolder::openFolder(path);
    if (fd >= 0) ::close(fd);
    return problem;
  }
  std::optional<std::string> aboveProblem(const fs::path& path) {
    auto [fd, problem] = PrivateFolder::openFolder(path);
    if (fd < 0) return problem;
    auto above = PrivateFolder::ancestorProblem(fd);
    ::close(fd);
    return above;
  }
  fs::path root_, data_;
};

TEST_F(PrivateFolderTest, TheDataFolderMustBeARealFolderNobodyElseMayWrite) {
  fs::create_directory_symlink(data_, root_ / "link");
  // 0755 passes because only group and other write bits fail a folder; 0775 and 0757 each add one
  // such bit.
  struct Case {
    mode_t mode;
    std::optional<std::string> problem;
  } cases[] = {{0700, std::nullopt},
               {0755, std::nullopt},
               {0775, "Others can write to the data folder " + data_.string() + "."},
               {0757, "Others can write to the data folder " + data_.string() + "."}};
  for (const Case& c : cases) {
    ::chmod(data_.c_str(), c.mode);
    EXPECT_EQ(folderProblem(data_), c.problem) << std::oct << c.mode;
  }
  ::chmod(data_.c_str(), 0700);
  // The link points at the good data folder, so only the refusal to follow links makes this fail.
  EXPECT_EQ(folderProblem(root_ / "link"), "The data folder " + (root_ / "link").string() + " isn't a real folder.");
  EXPECT_EQ(folderProblem(root_ / "missing"),
            "Couldn't read the data folder " + (root_ / "missing").string() + " (No such file or directory).");
  ::chown(data_.c_str(), kSomeoneElse, kSomeoneElse);
  // Giving the folder to another uid takes the privilege to change owners, so this check relies on
  // the test running with it.
  EXPECT_EQ(folderProblem(data_), "The data folder " + data_.string() + " belongs to another user.");
}

TEST_F(PrivateFolderTest, AnAccessListEntryLettingSomeoneElseReadTheDataFolderFailsIt) {
  allowSomeoneElse(data_, ACL_READ, ACL_READ);
  EXPECT_EQ(folderProblem(data_), "The data folder " + data_.string() + " has an access list that lets someone else in.");
}

TEST_F(PrivateFolderTest, AncestorsMayBeReadByOthersButNotChangedOrSwapped) {
  fs::path above = root_ / "above";
  fs::path inner = above / "data";
  fs::create_directories(inner);
  ::chmod(above.c_str(), 0755);
  ::chmod(inner.c_str(), 0700);
  EXPECT_EQ(aboveProblem(inner), std::nullopt);  // /tmp is world-writable but sticky

  ::chmod(above.c_str(), 01777);
  // The sticky bit keeps a world-writable ancestor acceptable; the same 0777 without it fails.
  EXPECT_EQ(aboveProblem(inner), std::nullopt);
  ::chmod(above.c_str(), 0777);
  EXPECT_EQ(aboveProblem(inner),
            "Others can write to " + above.string() + ", which holds the data folder, so they could swap it.");
  ::chmod(above.c_str(), 0755);

  ::chown(above.c_str(), kSomeoneElse, kSomeoneElse);
  EXPECT_EQ(aboveProblem(inner), above.string() + ", which holds the data folder, belongs to another user, who could swap it.");
  ::chown(above.c_str(), 0, 0);

  // Read and search for another user on an ancestor pass, since only write entries count there.
  allowSomeoneElse(above, ACL_READ | ACL_EXECUTE, ACL_READ | ACL_EXECUTE);
  EXPECT_EQ(aboveProblem(inner), std::nullopt);
  // The entry grants write while the mask withholds it; classify reads the entry's own permissions
  // and not the mask, so it fails.
  allowSomeoneElse(above, ACL_READ | ACL_WRITE | ACL_EXECUTE, ACL_READ | ACL_EXECUTE);
  EXPECT_EQ(aboveProblem(inner),
            above.string() + ", which holds the data folder, has an access list that lets someone else change it.");
}

TEST_F(PrivateFolderTest, APrivateFileIsTheUsersAloneAndCanBeMadeSo) {
  fs::path file = data_ / "f";
  // A fresh 0600 file has no extended entries and is private; 0644 then fails the 077 mode test.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
  EXPECT_TRUE(PrivateFolder::privateFile(fd));
  ::fchmod(fd, 0644);
  EXPECT_FALSE(PrivateFolder::privateFile(fd));
  ::fchmod(fd, 0600);
  ::close(fd);
  allowSomeoneElse(file, ACL_READ, 0);  // a masked-off entry still counts
  fd = ::open(file.c_str(), O_RDWR);
  EXPECT_EQ(PrivateFolder::extendedAccess(fd), PrivateFolder::Access::allowsOthers);
  EXPECT_FALSE(PrivateFolder::privateFile(fd));
  // onlyOwnerCanRead removes the named entry, after which extendedAccess reports none and the file
  // is private again.
  EXPECT_TRUE(PrivateFolder::onlyOwnerCanRead(fd));
  EXPECT_EQ(PrivateFolder::extendedAccess(fd), PrivateFolder::Access::none);
  EXPECT_TRUE(PrivateFolder::privateFile(fd));
  ::close(fd);
}

}  // namespace
}  // namespace control
