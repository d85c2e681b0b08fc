// Copying a plug-in's folder into the program store and the checks of such copies, the store's
// locks and version names, and the leases and after-update claims processes share.
#include "plugins/programs/program_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <future>
#include <thread>

#include "plugins/programs/programs_test_support.h"
#include "plugins/store/folder_safety.h"

namespace fs = std::filesystem;
using namespace plugins;
using plugins::testing::read;
using plugins::testing::write;

namespace {

// Fixture helpers on top of the scratch store: copy opens both folders as directory descriptors
// for copyTree, and mode reads back a copied entry's mode bits.
class ProgramCopies : public plugins::testing::ProgramStoreTest {
 protected:
  // Copies `from` into a fresh folder: nothing, or the refusal.
  std::optional<std::string> copy(const std::string& from, const std::string& to) {
    // The destination is created first because opening a missing path with O_DIRECTORY fails.
    fs::create_directories(to);
    int source = ::open(from.c_str(), O_RDONLY | O_DIRECTORY);
    int dest = ::open(to.c_str(), O_RDONLY | O_DIRECTORY);
    // The refusal is returned unchanged, so tests can compare it with whole sentences; both
    // descriptors are closed only after copyTree has returned.
    auto refused = PluginPrograms::copyTree(source, dest);
    ::close(source);
    ::close(dest);
    return refused;
  }
  // lstat reads a link's own mode, not its target's, and the zeroed stat yields 0 when the path is
  // missing; masking with 07777 keeps setuid, setgid and sticky, so a setuid 04777 file would not
  // compare equal to 0755.
  mode_t mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

// The first half builds a source that must be accepted and checks what the copy kept; each case
// afterwards adds a single entry that must be refused, with its exact sentence.
TEST_F(ProgramCopies, CopiesFilesAndFoldersAndRefusesWhatProgramsMayNotHold) {
  std::string src = root + "/src";
  write(src + "/plugin.json", "{}");
  // Mode 04777 is setuid plus write for group and others; the check below expects 0755, so the
  // copy drops setuid and the extra write bits while keeping execute.
  write(src + "/bin/tool", "run", 04777);
  write(src + "/notes", "n", 0644);
  // A top-level __pycache__ folder is left out of the copy without a refusal, while a plain file
  // of that name under lib is copied.
  write(src + "/__pycache__/x.pyc", "c");
  write(src + "/lib/__pycache__", "a file of that name is copied");
  // Reserved names only count at a version's top, so .leases under lib is copied as an ordinary
  // folder.
  write(src + "/lib/.leases/inner", "a reserved name below the top is fine");
  // This name's bytes must not be taken for control characters; only real control characters, such
  // as the tab in a case below, are refused.
  write(src + std::string("/na\xc2\x85me"), "U+0085 isn't a control character");
  ASSERT_FALSE(copy(src, root + "/dst"));
  EXPECT_EQ(read(root + "/dst/bin/tool"), "run");
  EXPECT_EQ(mode(root + "/dst/bin/tool"), 0755u);
  EXPECT_EQ(mode(root + "/dst/notes"), 0644u);
  EXPECT_FALSE(fs::exists(root + "/dst/__pycache__"));
  EXPECT_TRUE(fs::is_regular_file(root + "/dst/lib/__pycache__"));
  EXPECT_TRUE(fs::exists(root + "/dst/lib/.leases/inner"));

  // Each case has a name for failure messages, a maker that adds one offending entry to a fresh
  // folder, and the expected refusal.
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string refusal;
  } cases[] = {
      {"reserved", [](const std::string& d) { write(d + "/.LEASES", "x"); }, ".LEASES is reserved for Velto"},
      {"claim", [](const std::string& d) { write(d + "/.After-Update-Claim", "x"); },
       ".After-Update-Claim is reserved for Velto"},
      {"control", [](const std::string& d) { write(d + "/sub/a\tb", "x"); }, "a name in sub has control characters"},
      {"link", [](const std::string& d) { fs::create_symlink("/etc/passwd", d + "/lib/pw"); },
       "lib/pw is a link; a plugin's programs may not contain links"},
      {"hard link", [](const std::string& d) { write(d + "/a", "x"); fs::create_hard_link(d + "/a", d + "/b"); },
       "a is a hard link; a plugin's programs may not contain links"},
      {"fifo", [](const std::string& d) { ::mkfifo((d + "/pipe").c_str(), 0644); }, "pipe isn't a file or a folder"},
  };
  for (const auto& c : cases) {
    // &c - cases is the case's index in the array, so the folders are case-0 to case-5, each new,
    // each copied to a sibling ending in -copy.
    std::string d = root + "/case-" + std::to_string(&c - cases);
    // lib is made for every case because the link case puts its link at lib/pw.
    fs::create_directories(d + "/lib");
    c.make(d);
    // The two reserved cases show that reserved names are matched without regard to case: .LEASES
    // and .After-Update-Claim are refused although the runtime names are lowercase.
    EXPECT_EQ(copy(d, d + "-copy"), c.refusal) << c.name;
  }
}

// The hook runs at step copy.examined for tool, after copyTree has examined the file; renaming
// another file over it there must make the copy refuse instead of copying the new contents.
TEST_F(ProgramCopies, AProgramReplacedDuringItsCopyIsRefused) {
  std::string src = root + "/src";
  write(src + "/tool", "good", 0755);
  write(root + "/evil", "evil", 0755);
  // TearDown clears this hook, so it cannot fire in later tests.
  PluginPrograms::testing::setRaceHook([&](std::string_view step, int, const std::string& name) {
    if (step == "copy.examined" && name == "tool") fs::rename(root + "/evil", src + "/tool");
  });
  EXPECT_EQ(copy(src, root + "/dst"), "tool changed while it was copied");
}

TEST_F(ProgramCopies, ChecksOfACopyAndItsDigest) {
  std::string src = plugin("tool", "1.0.0");
  // The id and approval digest are computed from the source manifest the way the UI computes them,
  // so the copy's manifest matches.
  auto [id, approved] = approval(src);
  ASSERT_FALSE(copy(src, root + "/dst"));
  std::vector<PluginProgram> programs{{"tool", "bin/tool"}};
  EXPECT_FALSE(PluginPrograms::checkCopy(root + "/dst", id, approved, programs));
  // Any approval other than the copy's own digest makes its manifest count as changed.
  EXPECT_EQ(PluginPrograms::checkCopy(root + "/dst", id, "other", programs),
            "its plugin.json changed since you approved it");
  // A program path that names a folder (bin) is refused as not an executable file.
  EXPECT_EQ(PluginPrograms::checkCopy(root + "/dst", id, approved, {{"x", "bin"}}),
            "its program bin isn't an executable file in its folder");
  EXPECT_EQ(PluginPrograms::checkCopy(root + "/missing", id, approved, programs), "its copy couldn't be opened");
  // The same descriptor is reused across the changes below, so each checkTree call examines the
  // same folder again.
  int fd = ::open((root + "/dst").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(PluginPrograms::checkTree(fd));
  ::chmod((root + "/dst/bin/tool").c_str(), 0775);
  EXPECT_EQ(PluginPrograms::checkTree(fd), "bin/tool isn't as Velto copied it");
  ::chmod((root + "/dst/bin/tool").c_str(), 0755);
  // A symbolic link is refused even when it points at a sibling inside the copy.
  fs::create_symlink("tool", root + "/dst/bin/again");
  EXPECT_EQ(PluginPrograms::checkTree(fd), "bin/again isn't a file or a folder");
  ::close(fd);
  // Removing the link restores the copy, so the digest below is taken over an accepted tree.
  fs::remove(root + "/dst/bin/again");

  // Leases and markers at the top don't change the digest; an execute bit does.
  auto before = FolderSafety::payloadDigest(root + "/dst", true, true);
  write(root + "/dst/.leases/1", "");
  write(root + "/dst/.after-update", "");
  EXPECT_EQ(FolderSafety::payloadDigest(root + "/dst", true, true), before);
  ::chmod((root + "/dst/plugin.json").c_str(), 0755);
  EXPECT_NE(FolderSafety::payloadDigest(root + "/dst", true, true), before);
}

// Traces: "v1.2.0 beta" loses its space; "..--1.0" loses its leading dots and dashes; "+++" keeps
// nothing, so it becomes 0.0.0; 60 sevens are cut to 48; an approval shorter than 12 characters,
// such as "abc", is used whole.
TEST(ProgramVersionNames, KeepVersionCharactersAndTheApprovalsStart) {
  struct Case {
    std::optional<std::string> version;
    std::string approved, name;
  } cases[] = {
      {"v1.2.0 beta", "0123456789abcdef", "v1.2.0beta-0123456789ab"},
      {std::nullopt, "abc", "0.0.0-abc"},
      {"..--1.0", "0123456789abcdef", "1.0-0123456789ab"},
      {"+++", "0123456789abcdef", "0.0.0-0123456789ab"},
      {std::string(60, '7'), "ab", std::string(48, '7') + "-ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(PluginPrograms::versionFolderName(c.version, c.approved), c.name);
}

TEST_F(ProgramCopies, LocksWaitForTheirHolderAndNeedAPluginName) {
  // "Not-A-Name" isn't accepted as a plug-in name, so no lock is taken and -1 comes back.
  EXPECT_EQ(PluginPrograms::lock("Not-A-Name", places), -1);
  int first = PluginPrograms::lock("tool", places);
  ASSERT_GE(first, 0);
  struct stat st {};
  ASSERT_EQ(::stat((places.store + "/.tool.lock").c_str(), &st), 0);
  // The lock file is made readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another process waits until the first closes its descriptor.
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open((places.store + "/.tool.lock").c_str(), O_RDWR);
    ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A second lock call in this process opens its own descriptor and blocks as well; timing out
  // after 100 ms shows that it is still waiting.
  auto second = std::async(std::launch::async, [&] { return PluginPrograms::lock("tool", places); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ::close(first);
  // get returns once closing the first descriptor has released the lock.
  int got = second.get();
  EXPECT_GE(got, 0);
  ::close(got);
  int bin = PluginPrograms::binLock(places);
  EXPECT_GE(bin, 0);
  ::close(bin);
}

TEST_F(ProgramCopies, LeasesOfEndedOrReusedProcessesAreStale) {
  std::string version = places.store + "/tool/1.0-abc";
  fs::create_directories(version + "/.leases");
  EXPECT_FALSE(PluginPrograms::isLeased(version));
  // The lease file is named by this process's id, as the dead child's file written below under its
  // pid shows.
  auto mine = PluginPrograms::lease("tool", "1.0-abc", places);
  ASSERT_TRUE(mine);
  EXPECT_TRUE(PluginPrograms::isLeased(version));
  // An old file under the same id keeps no old time: taking the lease renews it.
  timespec old[2] = {{0, 0}, {0, 0}};
  ::utimensat(AT_FDCWD, mine->c_str(), old, 0);
  EXPECT_TRUE(PluginPrograms::lease("tool", "1.0-abc", places));
  EXPECT_TRUE(PluginPrograms::isLeased(version));
  // Written before its process started: the id was reused.
  ::utimensat(AT_FDCWD, mine->c_str(), old, 0);
  EXPECT_FALSE(PluginPrograms::isLeased(version));
  EXPECT_FALSE(fs::exists(*mine));

  // The child is reaped before its file is written, so its pid names no live process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  write(version + "/.leases/" + std::to_string(child), "");
  // Names that aren't process ids are neither counted as leases nor removed; only stale pid files
  // are deleted.
  for (const char* name : {"0", "-7", "abc"}) write(version + "/.leases/" + name, "");
  EXPECT_FALSE(PluginPrograms::isLeased(version));
  EXPECT_FALSE(fs::exists(version + "/.leases/" + std::to_string(child)));
  for (const char* name : {"0", "-7", "abc"}) EXPECT_TRUE(fs::exists(version + "/.leases/" + name)) << name;
  fs::remove_all(version + "/.leases");
  // With the .leases folder gone, taking a lease fails rather than creating the folder.
  EXPECT_FALSE(PluginPrograms::lease("tool", "1.0-abc", places));
}

TEST_F(ProgramCopies, OneLiveClaimRunsTheAfterUpdateSteps) {
  std::string version = places.store + "/tool/1.0-abc";
  fs::create_directories(version);
  std::string claim = version + "/.after-update-claim";
  // Only an existing version folder without a marker needs the steps; 2.0-abc has no folder, so it
  // needs none.
  EXPECT_TRUE(PluginPrograms::needsAfterUpdate("tool", "1.0-abc", places));
  EXPECT_FALSE(PluginPrograms::needsAfterUpdate("tool", "2.0-abc", places));
  EXPECT_TRUE(PluginPrograms::claimAfterUpdate("tool", "1.0-abc", places));
  // A claim file holds the claiming pid followed by a newline.
  EXPECT_EQ(read(claim), std::to_string(::getpid()) + "\n");
  // A live holder blocks every new claim, this process's own included.
  EXPECT_FALSE(PluginPrograms::claimAfterUpdate("tool", "1.0-abc", places));
  // A live holder between blanks blocks; a claim that isn't a number, or whose holder is gone, is replaced.
  write(claim, "  " + std::to_string(::getpid()) + " \n");
  EXPECT_FALSE(PluginPrograms::claimAfterUpdate("tool", "1.0-abc", places));
  write(claim, "not a number");
  EXPECT_TRUE(PluginPrograms::claimAfterUpdate("tool", "1.0-abc", places));
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  write(claim, std::to_string(child) + "\n");
  // The dead child's claim is stale, so this claim replaces it.
  EXPECT_TRUE(PluginPrograms::claimAfterUpdate("tool", "1.0-abc", places));
  PluginPrograms::releaseAfterUpdate("tool", "1.0-abc", places);
  // Releasing twice is harmless; the second call finds no claim to remove.
  PluginPrograms::releaseAfterUpdate("tool", "1.0-abc", places);
  EXPECT_FALSE(fs::exists(claim));
  PluginPrograms::markAfterUpdate("tool", "1.0-abc", places);
  EXPECT_FALSE(PluginPrograms::needsAfterUpdate("tool", "1.0-abc", places));
}

}  // namespace
