/*
 * Runs shell lines under bwrap with a seccomp filter and checks what they can reach: which binds
 * they see and may write, that a scratch folder hides the host's contents, that a run without
 * forks can't start processes, and that without network only local sockets open. The fixture makes
 * a per-process folder holding an inside folder, which every run binds writable, and an outside
 * folder, which no run binds unless a test adds it. run() adds the system folders and links,
 * builds the filter descriptor, spawns the launcher and reaps it.
 */
#include "platform/sandbox/bwrap_launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

class BwrapLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sandbox::launcherPath().empty()) GTEST_SKIP() << "bwrap isn't installed";
    // The process id keeps concurrent runs of the suite from sharing a folder.
    root_ = fs::temp_directory_path() / ("velto-bwrap-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "inside");
    fs::create_directories(root_ / "outside");
    std::ofstream(root_ / "outside" / "secret") << "secret";
    std::ofstream(root_ / "inside" / "mine") << "mine";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs a shell line confined, answering its exit status.
  int run(sandbox::Confinement c, const std::string& line) {
    // Every run gets the /usr folders read-only and /bin, /lib, /lib64 as relative links into
    // them, so /bin/sh resolves inside; the assignment replaces any links the test set.
    c.readOnly.insert(c.readOnly.begin(), {"/usr/bin", "/usr/lib", "/usr/lib64"});
    c.links = {{"/bin", "usr/bin"}, {"/lib", "usr/lib"}, {"/lib64", "usr/lib64"}};
    c.readWrite.push_back((root_ / "inside").string());
    // The filter descriptor is not close-on-exec, so the spawned launcher inherits it; it is
    // closed here only after the spawn.
    int filter = sandbox::seccompDescriptor(sandbox::seccompProgram(c));
    EXPECT_GE(filter, 0);
    std::vector<std::string> args = {sandbox::launcherPath()};
    for (auto& a : sandbox::arguments(c, filter)) args.push_back(a);
    args.insert(args.end(), {"/bin/sh", "-c", line});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ::close(filter);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal answers 128 plus its number, as a shell does, so it still counts as
    // a nonzero status; signal 9, for example, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path root_;
};

TEST_F(BwrapLauncherTest, SeesOnlyItsBindsAndWritesOnlyTheWritableOnes) {
  sandbox::Confinement c;
  std::string inside = (root_ / "inside").string();
  // The bound inside folder can be read and written, and the new file shows on the host; the
  // unbound outside folder and /root are absent; bound read-only, outside still refuses a write.
  EXPECT_EQ(run(c, "cat " + inside + "/mine && echo x > " + inside + "/new"), 0);
  EXPECT_TRUE(fs::exists(root_ / "inside" / "new"));
  EXPECT_NE(run(c, "cat " + (root_ / "outside" / "secret").string()), 0);
  EXPECT_NE(run(c, "ls /root"), 0);
  c.readOnly.push_back((root_ / "outside").string());
  EXPECT_NE(run(c, "echo x > " + (root_ / "outside" / "secret").string()), 0);
}

TEST_F(BwrapLauncherTest, AScratchFolderIsFreshAndPrivateAndBindsBelowItStay) {
  sandbox::Confinement c;
  c.scratch = {"/tmp"};
  std::string inside = (root_ / "inside").string();
  // When the system temp folder is /tmp itself, the inside bind lies below the scratch folder,
  // which is the case this test's name describes.
  std::string written = "/tmp/velto-bwrap-scratch-" + std::to_string(::getpid());
  // The folder bound below the scratch stays; the host's /tmp around it is gone; what the program
  // writes there stays inside.
  EXPECT_EQ(run(c, "cat " + inside + "/mine && echo x > " + written), 0);
  // The file was written to the private /tmp, so the host's /tmp never holds it.
  EXPECT_FALSE(fs::exists(written));
  EXPECT_NE(run(c, "ls " + (root_ / "outside").string()), 0);
}

TEST_F(BwrapLauncherTest, ForksAreRefusedToAScriptRun) {
  sandbox::Confinement program;
  // The default confinement may fork, so the shell runs both commands; without forks the filter
  // refuses the shell's fork for the first one, and the line fails.
  EXPECT_EQ(run(program, "/bin/true; /bin/true"), 0);
  sandbox::Confinement script;
  script.forks = false;
  // The shell itself runs; the command it would fork for does not.
  EXPECT_NE(run(script, "/bin/true; /bin/true"), 0);
}

TEST_F(BwrapLauncherTest, OnlyLocalSocketsWithoutNetwork) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 isn't installed";
  sandbox::Confinement c;
  const std::string probe =
      "/usr/bin/python3 -c 'import socket,sys\n"
      "socket.socket(socket.AF_UNIX).close()\n"
      "try:\n socket.socket(socket.AF_INET, socket.SOCK_STREAM)\nexcept OSError: sys.exit(3)\n"
      "sys.exit(0)'";
  // The probe exits 3 only when the AF_INET socket is refused; the AF_UNIX socket before it must
  // open, or the uncaught error would end the run with another status.
  EXPECT_EQ(run(c, probe), 3);
  c.network = true;
  c.readOnly.push_back("/etc");
  // With network on and /etc bound as well, the inet socket is no longer refused.
  EXPECT_NE(run(c, probe), 3);
}

}  // namespace
