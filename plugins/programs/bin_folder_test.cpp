// The bin folder walk from "/" and its refusals, the races a real machine produces between the
// walk's steps, link replacement, and how a link is recognised as a plug-in's.
#include "plugins/programs/bin_folder.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>

#include "plugins/programs/programs_test_support.h"

namespace fs = std::filesystem;
using namespace plugins;
using plugins::testing::write;

namespace {

class BinFolderTest : public plugins::testing::ProgramStoreTest {
 protected:
  // Defaults to not creating, so a missing folder is refused unless a case asks otherwise.
  std::variant<std::unique_ptr<BinFolder>, LinkRefusal> open(const std::string& path, bool creating = false) {
    return BinFolder::open(path, creating);
  }
  // Gives the refusal, or nothing when the folder opened.
  static std::optional<LinkRefusal> refusal(const std::variant<std::unique_ptr<BinFolder>, LinkRefusal>& r) {
    if (auto* refused = std::get_if<LinkRefusal>(&r)) return *refused;
    return std::nullopt;
  }
};

TEST_F(BinFolderTest, RefusesPathsThatAreNotPrivateFolders) {
  fs::create_directories(root + "/plain/bin");
  fs::create_directories(root + "/shared/bin");
  ::chmod((root + "/shared").c_str(), 0775);
  fs::create_directories(root + "/sticky/bin");
  ::chmod((root + "/sticky").c_str(), 01777);
  fs::create_directories(root + "/open-bin");
  ::chmod((root + "/open-bin").c_str(), 0775);
  // Owned by another user id, so it is refused as not the user's own.
  fs::create_directories(root + "/theirs");
  ::chown((root + "/theirs").c_str(), 65534, 65534);
  fs::create_directories(root + "/acl-bin");
  // An ACL entry giving another user write makes the folder shared even though its mode bits
  // don't.
  acl_t acl = acl_from_text("u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx");
  ASSERT_TRUE(acl);
  ASSERT_EQ(acl_set_file((root + "/acl-bin").c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  fs::create_directories(root + "/reading-acl-bin");
  // An ACL entry giving another user only read leaves the folder private.
  acl = acl_from_text("u::rwx,g::r-x,o::r-x,u:65534:r-x,m::r-x");
  ASSERT_EQ(acl_set_file((root + "/reading-acl-bin").c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  write(root + "/file", "x");
  using C = LinkRefusal::Cause;
  struct Case {
    std::string path;
    std::optional<C> cause;
  } cases[] = {
      {"", C::binFolder},
      {"relative/bin", C::binFolder},
      {"/", C::binFolder},
      {root + "/plain/bin", std::nullopt},
      {root + "/sticky/bin", std::nullopt},  // like the system's temporary folder
      {root + "/shared/bin", C::binShared},
      {root + "/open-bin", C::binShared},
      {root + "/acl-bin", C::binShared},
      {root + "/reading-acl-bin", std::nullopt},
      {root + "/theirs", C::binFolder},
      {root + "/file", C::binFolder},
      {root + "/missing", C::binFolder},
  };
  // Each case checks the cause and also the exact message BinFolder::open builds for it.
  for (const auto& c : cases) {
    auto result = open(c.path);
    auto refused = refusal(result);
    ASSERT_EQ(refused.has_value(), c.cause.has_value()) << c.path;
    if (!refused) continue;
    EXPECT_EQ(refused->cause, *c.cause) << c.path;
    EXPECT_EQ(refused->reason, c.path + (*c.cause == C::binShared ? " is inside a folder other users can change"
                                                                   : " isn't a folder you own"));
  }
}

TEST_F(BinFolderTest, WalksLinksAndDotsAgainstTheFoldersActuallyOpened) {
  fs::create_directories(root + "/real/bin");
  fs::create_directories(root + "/elsewhere");
  // An absolute link on the way.
  fs::create_symlink(root + "/real", root + "/via");
  // A relative link target resolved from the folder holding the link: "elsewhere/../real/bin".
  fs::create_symlink("../real/bin", root + "/elsewhere/up");
  fs::create_symlink(root + "/loop-b", root + "/loop-a");
  fs::create_symlink(root + "/loop-a", root + "/loop-b");
  fs::create_symlink(root + "/nowhere", root + "/dangling");
  for (std::string path : {root + "/via/bin", root + "/elsewhere/up", root + "/real/../real/./bin",
                           "/../../" + root.substr(1) + "/real/bin"}) {
    auto result = open(path);
    ASSERT_FALSE(refusal(result)) << path;
    // Whatever the route, the reported path is built from the folders actually opened.
    EXPECT_EQ(std::get<0>(result)->path(), root + "/real/bin") << path;
  }
  // Two links pointing at each other exhaust the link limit.
  EXPECT_EQ(refusal(open(root + "/loop-a"))->cause, LinkRefusal::Cause::binFolder);
  // Creating never goes through a link whose target is missing.
  EXPECT_EQ(refusal(open(root + "/dangling/bin", true))->cause, LinkRefusal::Cause::binFolder);
  // A part taken from a link target is never created, so nothing appears at the target.
  EXPECT_FALSE(fs::exists(root + "/nowhere"));
  // A link on the way owned by someone else can't be trusted.
  fs::create_symlink(root + "/real", root + "/their-link");
  // The link itself, not its target, is given to another user id.
  ASSERT_EQ(::lchown((root + "/their-link").c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal(open(root + "/their-link/bin"))->cause, LinkRefusal::Cause::binShared);

  // Both missing parts are given parts, so creating makes them.
  auto made = open(root + "/new/deeper/bin", true);
  ASSERT_FALSE(refusal(made));
  struct stat st {};
  ASSERT_EQ(::stat((root + "/new/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The hook swaps "a" after it was examined but before it is opened: as a link it fails the
// O_NOFOLLOW open, and as another folder it fails the device and inode check.
TEST_F(BinFolderTest, AFolderSwappedForALinkOrAnotherFolderMidWalkIsRefused) {
  fs::create_directories(root + "/a/bin");
  fs::create_directories(root + "/decoy/bin");
  struct Case {
    const char* what;
    std::function<void()> swap;
  } cases[] = {
      {"a link", [&] {
         fs::rename(root + "/a", root + "/a-moved");
         fs::create_symlink(root + "/decoy", root + "/a");
       }},
      {"another folder", [&] {
         fs::rename(root + "/a", root + "/a-moved");
         fs::rename(root + "/decoy", root + "/a");
       }},
  };
  for (const auto& c : cases) {
    bool swapped = false;
    PluginPrograms::testing::setRaceHook([&](std::string_view step, int, const std::string& name) {
      if (step == "bin.examined" && name == "a" && !swapped) {
        swapped = true;
        c.swap();
      }
    });
    auto refused = refusal(open(root + "/a/bin"));
    ASSERT_TRUE(swapped) << c.what;
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(refused->cause, LinkRefusal::Cause::binFolder) << c.what;
    PluginPrograms::testing::setRaceHook(nullptr);
    // The swap is undone so the second case starts from the same folders.
    fs::remove_all(root + "/a");
    fs::rename(root + "/a-moved", root + "/a");
    fs::create_directories(root + "/decoy/bin");
  }
}

TEST_F(BinFolderTest, EntriesAndLinkReplacement) {
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/target");
  write(root + "/target/tool", "x", 0755);
  auto result = open(root + "/bin");
  ASSERT_FALSE(refusal(result));
  const BinFolder& bin = *std::get<0>(result);
  EXPECT_EQ(bin.exists("tool"), false);
  // The swap creates "tool", which didn't exist before.
  EXPECT_TRUE(bin.swap("tool", root + "/target/tool"));
  EXPECT_EQ(bin.exists("tool"), true);
  EXPECT_TRUE(bin.isLink("tool"));
  EXPECT_TRUE(bin.isSameFile("tool", root + "/target/tool"));
  EXPECT_FALSE(bin.leadsNowhere("tool"));
  // A target with a NUL is refused before any link is made.
  EXPECT_FALSE(bin.swap("tool", std::string("/x\0y", 4)));
  EXPECT_EQ(BinFolder::readLinkBytes(bin.fd(), "tool"), root + "/target/tool");
  fs::remove_all(root + "/target");
  // With its target gone, the link leads nowhere, while a plain file below never does.
  EXPECT_TRUE(bin.leadsNowhere("tool"));
  write(root + "/bin/plain", "x");
  EXPECT_FALSE(bin.leadsNowhere("plain"));
  // Only "tool" and "plain" are listed: the swap's temporary link was renamed away.
  EXPECT_EQ(bin.names()->size(), 2u);  // no temporary link left behind
}

TEST_F(BinFolderTest, ALinkBelongsToThePluginWhoseCurrentLinkItGoesThrough) {
  // The store needn't exist; launcherOwner only compares text.
  std::string store = "/s/Programs";
  struct Case {
    std::string target;
    std::optional<std::string> owner;
  } cases[] = {
      {store + "/tool/current/bin/tool", "tool"},
      {store + "/tool/current/x", "tool"},
      {store + "/tool/previous/bin/tool", std::nullopt},
      {store + "/tool/current", std::nullopt},
      {store + "/tool//current/x", std::nullopt},
      {store + "/Tool/current/x", std::nullopt},
      {store + "/tool/current/../x", std::nullopt},
      {store + "x/tool/current/x", std::nullopt},
      {"/elsewhere/tool/current/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PluginPrograms::launcherOwner(c.target, store), c.owner) << c.target;
  // A store given with its trailing slash matches the same way.
  EXPECT_EQ(PluginPrograms::launcherOwner(store + "/tool/current/x", store + "/"), "tool");
}

TEST_F(BinFolderTest, UnlinkOthersTakesOffOnlyThePluginsUnwantedLinks) {
  fs::create_directories(places.binDir);
  fs::create_symlink(places.store + "/tool/current/bin/a", places.binDir + "/a");
  fs::create_symlink(places.store + "/tool/current/bin/b", places.binDir + "/b");
  fs::create_symlink(places.store + "/other/current/bin/c", places.binDir + "/c");
  write(places.binDir + "/d", "mine");
  auto result = open(places.binDir);
  ASSERT_FALSE(refusal(result));
  // Only "b" goes: "a" is kept, "c" belongs to another plug-in, and "d" is a regular file.
  PluginPrograms::unlinkOthers("tool", {"a"}, places, *std::get<0>(result));
  EXPECT_TRUE(fs::is_symlink(places.binDir + "/a"));
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/b"));
  // With nothing kept, "a" goes too, while the other plug-in's link and the file stay.
  PluginPrograms::unlinkOthers("tool", {}, places, *std::get<0>(result));
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/a"));
  EXPECT_TRUE(fs::is_symlink(places.binDir + "/c"));
  EXPECT_TRUE(fs::exists(places.binDir + "/d"));
}

}  // namespace
