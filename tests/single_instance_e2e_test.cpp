// One instance per data folder, with the real program: a second launch on the folder hands its
// links to the running instance's UI and ends with status 0, and the bad cases a real machine
// produces: the socket a killed instance left, a symbolic link or another user's socket in its
// place, and a running instance that goes away in the middle of the hand-over.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Prints every batch of links the UI gets and ends once a link of "last.test" came.
const char* kBundle = R"(
  new NativeEventEmitter(NativeModules.VeltoShell).addListener('onOpenURLs', batch => {
    console.log('batch ' + JSON.stringify(batch.urls));
    if (batch.urls.some(u => u.includes('last.test'))) __platform.exit(0);
  });
  setTimeout(() => { console.log('timed out'); __platform.exit(3); }, 30000);
)";

constexpr uid_t kNobody = 65534;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-instance");
    ASSERT_FALSE(scratch_.empty());
    std::ofstream(scratch_ / "bundle.js") << kBundle;
    instance_ = scratch_ / "data" / "Instance";
    socket_ = instance_ / "socket";
  }
  void TearDown() override {
    if (lock_ >= 0) ::close(lock_);
    fs::remove_all(scratch_);
  }

  pid_t start(const std::vector<std::string>& links, const std::string& name) {
    return velto_tests::startProgram(VELTO_PROGRAM, links, velto_tests::BackgroundInstanceEnv(scratch_), scratch_, name);
  }
  velto_tests::Outcome finish(pid_t pid, const std::string& name) {
    return velto_tests::waitForProgram(pid, scratch_, name, 40s);
  }
  bool socketAppears() {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      struct stat st {};
      if (::lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Plays a running instance: holds the folder's lock as the running instance does.
  void holdTheLock() {
    fs::create_directories(instance_);
    fs::permissions(instance_, fs::perms::owner_all);
    lock_ = ::open((instance_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
  }
  void releaseTheLock() {
    ::close(lock_);
    lock_ = -1;
  }
  // A socket bound at `path` (not listening yet).
  static int boundAt(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
  }

  fs::path scratch_, instance_, socket_;
  int lock_ = -1;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsLinksToTheRunningOneAndEnds) {
  pid_t first = start({}, "first");
  ASSERT_TRUE(socketAppears()) << velto_tests::readFile(scratch_ / "first.err");
  // Private: the folder only ours, the socket too.
  EXPECT_EQ(fs::status(instance_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::symlink_status(socket_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A link that isn't UTF-8 is dropped alone.
  auto begun = std::chrono::steady_clock::now();
  velto_tests::Outcome second =
      finish(start({"https://second.test/a", "https://bad.test/\xff\xfe", "https://last.test/b"}, "second"), "second");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << "the second launch ends at once";
  EXPECT_EQ(second.out, "") << "the second launch runs no UI of its own";

  velto_tests::Outcome running = finish(first, "first");
  EXPECT_EQ(running.status, 0) << running.out << running.err;
  EXPECT_EQ(running.out, "batch [\"https://second.test/a\",\"https://last.test/b\"]\n") << running.err;
}

TEST_F(SingleInstance, TheSocketAKilledInstanceLeftMakesTheNextLaunchTheRunningOne) {
  pid_t first = start({}, "first");
  ASSERT_TRUE(socketAppears());
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket_))) << "the socket stays behind";

  velto_tests::Outcome next = finish(start({"https://last.test/after-a-crash"}, "next"), "next");
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.out, "batch [\"https://last.test/after-a-crash\"]\n") << next.err;
}

TEST_F(SingleInstance, ALinkInThePlaceOfTheSocketIsNeverFollowed) {
  // Nobody runs: the link is replaced, what it points at stays as it was.
  fs::create_directories(instance_);
  fs::permissions(instance_, fs::perms::owner_all);
  std::ofstream(scratch_ / "elsewhere") << "keep";
  fs::create_symlink(scratch_ / "elsewhere", socket_);
  velto_tests::Outcome alone = finish(start({"https://last.test/alone"}, "alone"), "alone");
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, "batch [\"https://last.test/alone\"]\n") << alone.err;
  EXPECT_EQ(velto_tests::readFile(scratch_ / "elsewhere"), "keep");

  // An instance holds the folder, and its socket has been swapped for a link to a listener that
  // isn't it: the launch refuses to talk to it and ends with one line.
  holdTheLock();
  fs::remove(socket_);
  int rogue = boundAt(scratch_ / "rogue");
  ASSERT_EQ(::listen(rogue, 4), 0);
  fs::create_symlink(scratch_ / "rogue", socket_);
  velto_tests::Outcome refused = finish(start({"https://last.test/secret"}, "refused"), "refused");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("can't be reached safely: the instance socket is a symbolic link"));
  EXPECT_EQ(refused.out, "");
  ::fcntl(rogue, F_SETFL, O_NONBLOCK);
  int taken = ::accept(rogue, nullptr, nullptr);
  EXPECT_LT(taken, 0) << "nothing connected to the rogue listener";
  ::close(rogue);
}

TEST_F(SingleInstance, AnotherUsersSocketOrPeerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's socket takes root";
  holdTheLock();
  // The socket file belongs to another user.
  int theirs = boundAt(socket_);
  ASSERT_EQ(::listen(theirs, 4), 0);
  ASSERT_EQ(::chown(socket_.c_str(), kNobody, kNobody), 0);
  velto_tests::Outcome owner = finish(start({"https://last.test/x"}, "owner"), "owner");
  EXPECT_EQ(owner.status, 1);
  EXPECT_THAT(owner.err, HasSubstr("the instance socket belongs to another user"));
  ::close(theirs);
  fs::remove(socket_);

  // The file is ours and private, but the process listening on it runs as another user (its
  // credentials are those it had when it began to listen).
  int bound = boundAt(socket_);
  ASSERT_EQ(::chmod(socket_.c_str(), 0600), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t listener = ::fork();
  if (listener == 0) {
    if (::setuid(kNobody) != 0 || ::listen(bound, 4) != 0) ::_exit(2);
    ::write(report[1], "L", 1);
    int peer = ::accept(bound, nullptr, nullptr);
    char byte;
    // Whatever the peer says reaches the test.
    while (peer >= 0 && ::read(peer, &byte, 1) == 1) ::write(report[1], &byte, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  ASSERT_EQ(::read(report[0], &ready, 1), 1);
  velto_tests::Outcome peer = finish(start({"https://last.test/x"}, "peer"), "peer");
  EXPECT_EQ(peer.status, 1);
  EXPECT_THAT(peer.err, HasSubstr("the instance socket's peer runs as another user"));
  ::kill(listener, SIGKILL);
  ::waitpid(listener, nullptr, 0);
  std::string heard;
  char byte;
  while (::read(report[0], &byte, 1) == 1) heard += byte;
  EXPECT_EQ(heard, "") << "no link reached the other user";
  ::close(report[0]);
  ::close(bound);
}

TEST_F(SingleInstance, ARunningInstanceThatGoesAwayMidHandOffLeavesTheLaunchToRun) {
  holdTheLock();
  int listener = boundAt(socket_);
  ASSERT_EQ(::chmod(socket_.c_str(), 0600), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::atomic<bool> heardSomething{false};
  std::thread vanishing([&] {
    int peer = ::accept(listener, nullptr, nullptr);
    char chunk[64];
    if (::read(peer, chunk, sizeof chunk) > 0) heardSomething = true;
    // It goes without answering, and its lock with it.
    ::close(peer);
    ::close(listener);
    releaseTheLock();
  });
  velto_tests::Outcome launch = finish(start({"https://last.test/orphan"}, "launch"), "launch");
  vanishing.join();
  EXPECT_TRUE(heardSomething);
  EXPECT_EQ(launch.status, 0) << launch.out << launch.err;
  EXPECT_EQ(launch.out, "batch [\"https://last.test/orphan\"]\n") << launch.err;
}

}  // namespace
