// Installing and switching a plug-in's programs, the link checks of one name, keeping an
// app-provided copy, the trust check of a current copy, sweeps and withdrawal, and taking over
// a legacy install; with the races and foreign files a real machine produces.
#include "plugins/programs/program_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <future>

#include "plugins/programs/program_sweeps.h"
#include "plugins/programs/programs_test_support.h"
#include "plugins/store/folder_safety.h"

namespace fs = std::filesystem;
using namespace plugins;
using plugins::testing::read;
using plugins::testing::write;

namespace {

// Installs through PluginPrograms::install, using the approval and manifest version read from the
// plug-in folder, then closes that folder's descriptor.
class ProgramInstall : public plugins::testing::ProgramStoreTest {
 protected:
  std::variant<ProgramsLinked, FolderRefusal> install(const std::string& name, const std::string& folder,
                                                      const std::vector<PluginProgram>& programs,
                                                      const std::optional<std::string>& digest = std::nullopt,
                                                      const std::optional<LegacyInstall>& legacy = std::nullopt) {
    auto opened = PluginFiles::openFolder(folder);
    EXPECT_TRUE(opened);
    auto [id, approved] = approval(folder);
    auto manifest = read(folder + "/plugin.json");
    std::optional<std::string> version = OfficialPin::manifestVersion(manifest);
    auto result = PluginPrograms::install(name, *opened, approved, version, programs, places, digest, legacy);
    ::close(opened->fd);
    return result;
  }
  // A refusal is recorded as a test failure and an empty static result is returned, so the test
  // can carry on.
  static const ProgramsLinked& linked(const std::variant<ProgramsLinked, FolderRefusal>& r) {
    if (auto* refused = std::get_if<FolderRefusal>(&r)) ADD_FAILURE() << refused->reason;
    static ProgramsLinked none;
    auto* l = std::get_if<ProgramsLinked>(&r);
    return l ? *l : none;
  }
  // Gives an empty string when the plug-in has no 'current' link.
  std::string current(const std::string& name) {
    return FolderSafety::linkTarget(places.store + "/" + name + "/current").value_or("");
  }
  // Runs the bin link through the shell, with stderr merged into the output.
  std::string run(const std::string& program) {
    std::string out;
    FILE* p = ::popen((places.binDir + "/" + program + " 2>&1").c_str(), "r");
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) ::pclose(p);
    return out;
  }
  // One program named tool, found at bin/tool inside the plug-in.
  std::vector<PluginProgram> tool{{"tool", "bin/tool"}};
};

// A first install makes a fresh, sealed copy with a .leases folder, links tool through 'current'
// and runs it.
TEST_F(ProgramInstall, InstallsAPrivateSealedCopyLinksItAndReusesIt) {
  std::string folder = plugin("hello", "1.0.0", "tool", "#!/bin/sh\necho one\n");
  auto first = linked(install("hello", folder, tool));
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(first.linked, std::vector<std::string>{"tool"});
  EXPECT_EQ(current("hello"), first.version);
  // The link goes through 'current' rather than the version folder, so switching 'current' alone
  // changes what it runs.
  EXPECT_EQ(fs::read_symlink(places.binDir + "/tool"), places.store + "/hello/current/bin/tool");
  EXPECT_EQ(run("tool"), "one\n");
  std::string copy = places.store + "/hello/" + first.version;
  EXPECT_TRUE(FolderSafety::isSealed(copy, true));
  EXPECT_TRUE(fs::is_directory(copy + "/.leases"));
  // The plug-in's own folder may change; the copy doesn't.
  write(folder + "/bin/tool", "#!/bin/sh\necho changed\n", 0755);
  EXPECT_EQ(run("tool"), "one\n");
  // The copy is reused although the source changed, because reusable checks the copy against the
  // approval and its own tree, never against the source files.
  auto again = linked(install("hello", folder, tool));
  EXPECT_FALSE(again.fresh);
  EXPECT_EQ(again.version, first.version);
}

// A lease file named after this process keeps v1 through two switches. Once the lease is gone, the
// next install sweeps v1 and v2, while v3 stays as 'previous'.
TEST_F(ProgramInstall, SwitchingKeepsPreviousAndLeasedCopiesAndSweepsTheRest) {
  std::string folder = plugin("hello", "1.0.0", "tool", "#!/bin/sh\necho one\n");
  auto v1 = linked(install("hello", folder, tool)).version;
  write(places.store + "/hello/" + v1 + "/.leases/" + std::to_string(::getpid()), "");
  plugin("hello", "2.0.0", "tool", "#!/bin/sh\necho two\n");
  auto v2 = linked(install("hello", folder, tool)).version;
  plugin("hello", "3.0.0", "tool", "#!/bin/sh\necho three\n");
  auto v3 = linked(install("hello", folder, tool)).version;
  EXPECT_EQ(run("tool"), "three\n");
  // After v3 is installed, 'previous' names v2, the version it replaced.
  EXPECT_EQ(FolderSafety::linkTarget(places.store + "/hello/previous"), v2);
  EXPECT_TRUE(fs::exists(places.store + "/hello/" + v1)) << "leased";
  ::unlink((places.store + "/hello/" + v1 + "/.leases/" + std::to_string(::getpid())).c_str());
  plugin("hello", "4.0.0", "tool", "#!/bin/sh\necho four\n");
  linked(install("hello", folder, tool));
  EXPECT_FALSE(fs::exists(places.store + "/hello/" + v1));
  EXPECT_FALSE(fs::exists(places.store + "/hello/" + v2));
  EXPECT_TRUE(fs::exists(places.store + "/hello/" + v3));
}

TEST_F(ProgramInstall, ARefusedProgramKeepsTheEarlierVersionCurrent) {
  std::string folder = plugin("hello", "1.0.0");
  write(folder + "/bin/second", "#!/bin/sh\n", 0755);
  auto v1 = linked(install("hello", folder, tool)).version;
  fs::create_directories(places.binDir);
  write(places.binDir + "/second", "someone else's");
  plugin("hello", "2.0.0");
  write(folder + "/bin/second", "#!/bin/sh\n", 0755);
  // The second program's bin name holds someone else's plain file, so the check before the swap
  // refuses it: nothing is linked, v1 stays current and the file is left alone.
  auto kept = linked(install("hello", folder, {{"tool", "bin/tool"}, {"second", "bin/second"}}));
  EXPECT_EQ(kept.kept, v1);
  EXPECT_TRUE(kept.linked.empty());
  EXPECT_EQ(kept.causes(), (std::map<std::string, std::string>{{"second", "taken"}}));
  EXPECT_EQ(current("hello"), v1);
  EXPECT_EQ(read(places.binDir + "/second"), "someone else's");
}

// A digest the staged copy doesn't match refuses the install and discards the stage, so the
// plug-in's store folder stays empty.
TEST_F(ProgramInstall, DigestsAndFoldersThatCantBeTrusted) {
  std::string folder = plugin("hello", "1.0.0");
  auto refused = install("hello", folder, tool, std::string(64, '0'));
  ASSERT_TRUE(std::holds_alternative<FolderRefusal>(refused));
  EXPECT_EQ(std::get<FolderRefusal>(refused).reason, "its files don't match the ones Velto downloaded and checked");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(places.store + "/hello")) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();

  // A copy whose owner write bit came back is not reused under a pinned digest.
  auto first = linked(install("hello", folder, tool));
  auto digest = FolderSafety::payloadDigest(places.store + "/hello/" + first.version, true, true);
  ::chmod((places.store + "/hello/" + first.version + "/bin/tool").c_str(), 0755);
  auto second = linked(install("hello", folder, tool, digest));
  // The rejected copy still holds the plain name, so the new copy gets an '-r' suffix after it.
  EXPECT_TRUE(second.fresh);
  EXPECT_EQ(second.version.rfind(first.version + "-r", 0), 0u) << second.version;

  // An uppercase plug-in name already fails at the lock.
  EXPECT_EQ(std::get<FolderRefusal>(install("Hello", folder, tool)).reason, "its program folder couldn't be locked");
  // The store made writable by others after an earlier install.
  ::chmod((root + "/data").c_str(), 0777);
  // hasPrivateAncestry refuses this store; the mode is restored right afterwards so the later
  // steps reach their own checks.
  EXPECT_EQ(std::get<FolderRefusal>(install("hello", folder, tool)).reason,
            "its program folder (" + places.store + "/hello) is inside a folder other users can change");
  ::chmod((root + "/data").c_str(), 0755);
  // A real file named "current" makes the switch fail.
  std::string other = plugin("other", "1.0.0", "x");
  fs::create_directories(places.store + "/other");
  write(places.store + "/other/current", "not a link");
  // Here 'current' is a plain file, so it is the swap step that refuses.
  EXPECT_EQ(std::get<FolderRefusal>(install("other", other, {{"x", "bin/x"}})).reason,
            "its programs couldn't be switched to the new version");
}

// Runs `hold` with the lock file at `path` held by another process until the result is dropped.
struct HeldElsewhere {
  // -1 means no child holds the lock.
  pid_t child = -1;
  // The child writes a byte only after flock returns, and the parent blocks reading it, so the
  // lock is held once the constructor returns. After that, pause keeps the child, and with it the
  // lock, alive until it is killed.
  explicit HeldElsewhere(const std::string& path) {
    int ready[2];
    // If the pipe fails, nothing is forked and child stays -1.
    if (::pipe(ready) != 0) return;
    child = ::fork();
    if (child == 0) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      ::flock(fd, LOCK_EX);
      [[maybe_unused]] ssize_t w = ::write(ready[1], "x", 1);
      ::pause();
      ::_exit(0);
    }
    char c;
    [[maybe_unused]] ssize_t r = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // Killing the child closes its descriptor and with it the flock, and waitpid reaps it. Setting
  // child to -1 makes any later call, such as the destructor's, do nothing.
  void release() {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    child = -1;
  }
  ~HeldElsewhere() { release(); }
};

// While another process holds the bin lock, the install on its own thread is still waiting after
// 200 ms and v1 stays current. Once the lock is released, it finishes with a new version.
TEST_F(ProgramInstall, ASwitchWaitsForAnotherProcessHoldingTheBinLock) {
  std::string folder = plugin("hello", "1.0.0");
  auto v1 = linked(install("hello", folder, tool)).version;
  plugin("hello", "2.0.0");
  HeldElsewhere held(places.store + "/.bin.lock");
  auto pending = std::async(std::launch::async, [&] { return install("hello", folder, tool); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(current("hello"), v1);
  held.release();
  EXPECT_NE(linked(pending.get()).version, v1);
}

TEST_F(ProgramInstall, LinkChecksOfOneName) {
  fs::create_directories(places.binDir);
  fs::create_directories(root + "/system-bin");
  write(root + "/system-bin/ls", "#!/bin/sh\n", 0755);
  write(root + "/outside", "x", 0755);
  using C = LinkRefusal::Cause;
  // Each case prepares the bin folder, then linkProblem's cause must match. 'Tool' and '-x' are
  // refused as names. 'ls', for which system-bin holds an executable, is refused as shadowed. A
  // plain file, a link leaving the store and a dangling link outside it are refused as taken.
  // Links into a plug-in's current tree may be replaced.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::optional<C> cause;
  } cases[] = {
      {"Tool", [] {}, C::name},
      {"-x", [] {}, C::name},
      {"ls", [] {}, C::shadowed},
      {"free", [] {}, std::nullopt},
      {"plain", [&] { write(places.binDir + "/plain", "x"); }, C::taken},
      {"outside", [&] { fs::create_symlink(root + "/outside", places.binDir + "/outside"); }, C::taken},
      {"theirs", [&] { fs::create_symlink(places.store + "/other/current/bin/t", places.binDir + "/theirs"); },
       std::nullopt},  // dangling through another plug-in's current link
      {"mine", [&] { fs::create_symlink(places.store + "/hello/current/any/path", places.binDir + "/mine"); },
       std::nullopt},
      {"dead", [&] { fs::create_symlink(root + "/gone/x", places.binDir + "/dead"); }, C::taken},
  };
  auto bin = BinFolder::open(places.binDir, false);
  for (const auto& c : cases) {
    // Files made by earlier cases stay in place, each under its own name.
    c.make();
    auto refused = PluginPrograms::linkProblem({c.name, "bin/tool"}, "hello", places, bin, std::nullopt, std::nullopt);
    EXPECT_EQ(refused ? std::optional<C>(refused->cause) : std::nullopt, c.cause) << c.name;
  }
  // Through a live copy of another plug-in: that plug-in is named.
  write(places.store + "/other/current/bin/t", "x", 0755);
  auto other = PluginPrograms::linkProblem({"theirs", "bin/tool"}, "hello", places, bin, std::nullopt, std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->reason, "theirs comes from the other plugin; turn that one off to use this one");
  // The dead legacy launcher may be replaced.
  EXPECT_FALSE(PluginPrograms::linkProblem({"dead", "bin/tool"}, "hello", places, bin, std::nullopt,
                                           root + "/gone/x"));
  // A bad name is refused before the bin folder's own refusal.
  OpenedBin unusable = LinkRefusal{"x isn't a folder you own", C::binFolder};
  EXPECT_EQ(PluginPrograms::linkProblem({"Tool", "p"}, "hello", places, unusable, {}, {})->cause, C::name);
  // A valid name then gets the bin folder's own refusal.
  EXPECT_EQ(PluginPrograms::linkProblem({"tool", "p"}, "hello", places, unusable, {}, {})->cause, C::binFolder);
}

// While v1 is leased, remove returns false but still withdraws the bin link and 'current'. With
// the lease gone, it removes the plug-in's folder but leaves its lock file.
TEST_F(ProgramInstall, WithdrawalAndRemovalHonourLeases) {
  std::string folder = plugin("hello", "1.0.0");
  auto v1 = linked(install("hello", folder, tool)).version;
  std::string lease = places.store + "/hello/" + v1 + "/.leases/" + std::to_string(::getpid());
  write(lease, "");
  EXPECT_FALSE(PluginPrograms::remove("hello", {}, places));
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/tool"));
  EXPECT_FALSE(fs::is_symlink(places.store + "/hello/current"));
  EXPECT_TRUE(fs::exists(places.store + "/hello/" + v1));
  ::unlink(lease.c_str());
  EXPECT_TRUE(PluginPrograms::remove("hello", {}, places));
  EXPECT_FALSE(fs::exists(places.store + "/hello"));
  EXPECT_TRUE(fs::exists(places.store + "/.hello.lock"));
  // An uppercase name makes remove return false.
  EXPECT_FALSE(PluginPrograms::remove("Bad", {}, places));
}

// Stages aged 3590 and 3700 seconds put the sweep's age limit between the two: only the older
// stage goes. The trash folder and the unreferenced 'old-version' go too, while the plain file and
// the link are left.
TEST_F(ProgramInstall, SweepsKeepYoungStagesAndStrayFiles) {
  std::string folder = places.store + "/hello";
  fs::create_directories(folder + "/.stage-1-1");
  fs::create_directories(folder + "/.stage-1-2");
  fs::create_directories(folder + "/.trash-1-3");
  fs::create_directories(folder + "/old-version");
  write(folder + "/stray", "x");
  fs::create_symlink("somewhere", folder + "/stray-link");
  // Both access and modification times are set, in whole seconds.
  timespec at[2] = {{::time(nullptr) - 3590, 0}, {::time(nullptr) - 3590, 0}};
  ::utimensat(AT_FDCWD, (folder + "/.stage-1-1").c_str(), at, 0);
  at[0].tv_sec = at[1].tv_sec = ::time(nullptr) - 3700;
  ::utimensat(AT_FDCWD, (folder + "/.stage-1-2").c_str(), at, 0);
  PluginPrograms::sweepLocked("hello", places, true);
  EXPECT_TRUE(fs::exists(folder + "/.stage-1-1"));
  EXPECT_FALSE(fs::exists(folder + "/.stage-1-2"));
  EXPECT_FALSE(fs::exists(folder + "/.trash-1-3"));
  EXPECT_FALSE(fs::exists(folder + "/old-version"));
  EXPECT_TRUE(fs::exists(folder + "/stray"));
  EXPECT_TRUE(fs::is_symlink(folder + "/stray-link"));
}

// The hook fires after the sweep has renamed the folder and drops a lease into it. discardUnleased
// must then keep the folder and put it back under its name.
TEST_F(ProgramInstall, ALeaseTakenWhileTheSweepRenamesKeepsTheFolder) {
  std::string folder = places.store + "/hello";
  fs::create_directories(folder + "/1.0-abc/.leases");
  // The sweep found no lease; one lands before the renamed folder is removed.
  PluginPrograms::testing::setRaceHook([&](std::string_view step, int, const std::string& trash) {
    if (step == "sweep.renamed") write(trash + "/.leases/" + std::to_string(::getpid()), "");
  });
  EXPECT_FALSE(PluginPrograms::discardUnleased(folder, "1.0-abc"));
  EXPECT_TRUE(fs::exists(folder + "/1.0-abc/.leases/" + std::to_string(::getpid())));
  // Clearing the hook lets the second call run without the injected lease.
  PluginPrograms::testing::setRaceHook(nullptr);
  ::unlink((folder + "/1.0-abc/.leases/" + std::to_string(::getpid())).c_str());
  EXPECT_TRUE(PluginPrograms::discardUnleased(folder, "1.0-abc"));
  EXPECT_FALSE(fs::exists(folder + "/1.0-abc"));
}

// The first call keeps hello and withdraws other's link and 'current', leaving the foreign link
// alone. The second call keeps nothing in its first list and names other in its third, which
// withdraws both links but leaves other's 'current'.
TEST_F(ProgramInstall, WithdrawAllButLeavesTheKeptAndForeignLinks) {
  linked(install("hello", plugin("hello", "1.0.0", "tool"), tool));
  linked(install("other", plugin("other", "1.0.0", "thing"), {{"thing", "bin/thing"}}));
  fs::create_symlink(root + "/outside", places.binDir + "/foreign");
  PluginPrograms::withdrawAllBut({"hello"}, places, {});
  EXPECT_TRUE(fs::is_symlink(places.binDir + "/tool"));
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/thing"));
  EXPECT_TRUE(fs::is_symlink(places.binDir + "/foreign"));
  EXPECT_FALSE(fs::is_symlink(places.store + "/other/current"));
  linked(install("other", plugin("other", "1.0.0", "thing"), {{"thing", "bin/thing"}}));
  PluginPrograms::withdrawAllBut({}, places, {"other"});
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/thing"));
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/tool"));
  EXPECT_TRUE(fs::is_symlink(places.store + "/other/current"));
}

// A trusted entry matching the copy's version, approval and digest leaves the copy alone, and so
// does the call with an empty list and a last argument. Once the program is rewritten, the digest
// no longer matches and the copy is dropped along with its bin link and 'current'.
TEST_F(ProgramInstall, TheTrustCheckDropsACurrentCopyThatChanged) {
  std::string folder = plugin("hello", "1.0.0");
  auto first = linked(install("hello", folder, tool));
  std::string copy = places.store + "/hello/" + first.version;
  auto [id, approved] = approval(folder);
  TrustedProgramCopy trusted{"1.0.0", approved, *FolderSafety::payloadDigest(copy, true, true)};
  EXPECT_EQ(PluginPrograms::dropCurrentUnlessTrusted("hello", tool, places, {trusted}, {}, std::nullopt),
            CurrentCheck::untouched);
  EXPECT_EQ(PluginPrograms::dropCurrentUnlessTrusted("hello", tool, places, {}, {}, std::string("other")),
            CurrentCheck::untouched);
  ::chmod((copy + "/bin").c_str(), 0755);
  // The bin folder was made writable only to replace the program, and the new file is read-only
  // again.
  write(copy + "/bin/tool", "#!/bin/sh\necho evil\n", 0555);
  EXPECT_EQ(PluginPrograms::dropCurrentUnlessTrusted("hello", tool, places, {trusted}, {}, std::nullopt),
            CurrentCheck::dropped);
  EXPECT_FALSE(fs::is_symlink(places.binDir + "/tool"));
  EXPECT_FALSE(fs::exists(places.store + "/hello/current"));
}

// With its bin link gone, keepLegacy relinks the current copy as it stands and reports it as kept,
// not fresh. A missing program or a missing plug-in folder gives a refusal.
TEST_F(ProgramInstall, KeepLegacyLinksTheAppProvidedCopyAsItStands) {
  std::string folder = plugin("hello", "1.0.0");
  auto first = linked(install("hello", folder, tool));
  fs::remove(places.binDir + "/tool");
  auto kept = std::get<ProgramsLinked>(PluginPrograms::keepLegacy("hello", tool, places));
  EXPECT_EQ(kept.linked, std::vector<std::string>{"tool"});
  EXPECT_EQ(kept.kept, first.version);
  EXPECT_FALSE(kept.fresh);
  EXPECT_EQ(std::get<FolderRefusal>(PluginPrograms::keepLegacy("hello", {{"x", "bin/x"}}, places)).reason,
            "its earlier copy has no bin/x");
  EXPECT_EQ(std::get<FolderRefusal>(PluginPrograms::keepLegacy("nobody", tool, places)).reason,
            "its earlier copy is gone");
}

class LegacyInstalls : public ProgramInstall {
 protected:
  // A legacy layout under the home folder: root/.../CLI with a version holding bin/<program>.
  LegacyInstall legacy(const std::string& version = "1.2.3") {
    std::string cli = root + "/home/Library/Application Support/Velto/CLI";
    write(cli + "/" + version + "/bin/tool", "#!/bin/sh\necho legacy\n", 0755);
    // The link is relative and names only the version folder.
    fs::create_symlink(version, cli + "/current");
    return LegacyInstall{"hello", "tool", root + "/home", "Library/Application Support/Velto/CLI", "current"};
  }
};

// Besides the linked 1.2.3, an unleased 1.0.0 and a leased 0.9.0 are present. Takeover repoints
// the old 'current' at the store's absolute 'current' path, removes the unleased versions and
// keeps the leased one. A later install then reports already and removes it.
TEST_F(LegacyInstalls, TakeoverPointsTheOldLauncherIntoTheStoreAndSweepsUnleasedVersions) {
  LegacyInstall install = legacy();
  std::string cli = PluginPrograms::legacyFolderOf(install);
  write(cli + "/1.0.0/bin/tool", "old", 0755);
  write(cli + "/0.9.0/.leases/" + std::to_string(::getpid()), "");
  write(cli + "/0.9.0/bin/tool", "older", 0755);
  EXPECT_TRUE(PluginPrograms::legacyPresent(install));
  // this->install is needed because the local variable named install hides the member.
  auto result = linked(this->install("hello", plugin("hello", "2.0.0"), tool, std::nullopt, install));
  EXPECT_EQ(result.adoption, LegacyAdoption::adopted);
  EXPECT_EQ(fs::read_symlink(cli + "/current"), places.store + "/hello/current");
  EXPECT_FALSE(fs::exists(cli + "/1.2.3"));
  EXPECT_FALSE(fs::exists(cli + "/1.0.0"));
  EXPECT_TRUE(fs::exists(cli + "/0.9.0"));
  EXPECT_FALSE(PluginPrograms::legacyPresent(install));
  // The old launcher path runs the plug-in's current copy.
  FILE* p = ::popen(("'" + PluginPrograms::legacyLauncherPath(install) + "'").c_str(), "r");
  char buffer[64] = {};
  ASSERT_TRUE(std::fgets(buffer, sizeof buffer, p));
  ::pclose(p);
  EXPECT_STREQ(buffer, "hello\n");
  ::unlink((cli + "/0.9.0/.leases/" + std::to_string(::getpid())).c_str());
  auto again = linked(this->install("hello", plugin("hello", "2.0.0"), tool, std::nullopt, install));
  EXPECT_EQ(again.adoption, LegacyAdoption::already);
  EXPECT_FALSE(fs::exists(cli + "/0.9.0"));
}

// Checks lockLegacy for each layout. A version name matching isLegacyVersion, '.partial' included,
// is adopted. A two-part name or a missing launcher gives none. A .lock that is a folder or has
// another owner gives failed. A CLI parent with another owner gives none.
TEST_F(LegacyInstalls, LocksAndLayoutsThatAreNotTakenOver) {
  struct Case {
    std::string name;
    std::function<void(const std::string& cli)> make;
    LegacyAdoption outcome;
  } cases[] = {
      {"a version", [](const std::string&) {}, LegacyAdoption::adopted},
      {"partial", [](const std::string& cli) { fs::rename(cli + "/1.2.3", cli + "/1.2.3-beta.1.partial");
         fs::remove(cli + "/current"); fs::create_symlink("1.2.3-beta.1.partial", cli + "/current"); },
       LegacyAdoption::adopted},
      {"two numbers", [](const std::string& cli) { fs::rename(cli + "/1.2.3", cli + "/1.2");
         fs::remove(cli + "/current"); fs::create_symlink("1.2", cli + "/current"); }, LegacyAdoption::none},
      {"no launcher", [](const std::string& cli) { fs::remove(cli + "/1.2.3/bin/tool"); }, LegacyAdoption::none},
      {"lock folder", [](const std::string& cli) { fs::create_directories(cli + "/.lock"); }, LegacyAdoption::failed},
      {"their lock", [](const std::string& cli) { write(cli + "/.lock", ""); ::chown((cli + "/.lock").c_str(), 65534, 65534); },
       LegacyAdoption::failed},
      {"their folder", [](const std::string& cli) { ::chown(fs::path(cli).parent_path().c_str(), 65534, 65534); },
       LegacyAdoption::none},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh legacy layout.
    fs::remove_all(root + "/home/Library");
    LegacyInstall install = legacy();
    c.make(PluginPrograms::legacyFolderOf(install));
    auto lock = PluginPrograms::lockLegacy(install, "hello", places);
    EXPECT_EQ(lock.outcome, c.outcome) << c.name;
    lock.close();
  }
  // Held by another process: busy, and the install links nothing this time.
  fs::remove_all(root + "/home/Library");
  LegacyInstall install = legacy();
  {
    // The holder is released when this block ends.
    HeldElsewhere held(PluginPrograms::legacyFolderOf(install) + "/.lock");
    auto busy = linked(this->install("hello", plugin("hello", "2.0.0"), tool, std::nullopt, install));
    EXPECT_EQ(busy.adoption, LegacyAdoption::busy);
    EXPECT_TRUE(busy.linked.empty());
    EXPECT_FALSE(fs::exists(places.binDir + "/tool"));
  }
  // A rerooted install opens only its own folder.
  LegacyInstall rerooted{"hello", "tool", PluginPrograms::legacyFolderOf(install), "", "current"};
  // The local named root hides the member, hence this->root below.
  auto root = PluginPrograms::openLegacyRoot(rerooted);
  ASSERT_TRUE(root);
  ::close(*root);
  // A relative folder containing '..' isn't opened.
  EXPECT_FALSE(PluginPrograms::openLegacyRoot({"hello", "tool", this->root + "/home", "a/../b", "current"}));
  // 'home' is a real folder, not a link, so the swap is refused.
  EXPECT_FALSE(PluginPrograms::swapLinkAt(::open(this->root.c_str(), O_RDONLY | O_DIRECTORY), "home", "x"));
}

// Accepted names have three numeric parts, then optionally '-' with a lowercase word, '.' and a
// number, then optionally one '.partial'. Each rejected name breaks one of these rules.
TEST(LegacyVersions, ThePattern) {
  for (const char* yes : {"1.2.3", "10.0.1.partial", "1.2.3-beta.4", "1.2.3-rc.1.partial"})
    EXPECT_TRUE(PluginPrograms::isLegacyVersion(yes)) << yes;
  for (const char* no : {"v1.2.3", "1.2", "1.2.3.4", "1.2.3-beta", "1.2.3-Beta.1", "1.2.3-.1", "1.2.3.partial.partial", ""})
    EXPECT_FALSE(PluginPrograms::isLegacyVersion(no)) << no;
}

}  // namespace
