/*
 * Runs centres, in this process or in a forked child, against a fresh folder from mkdtemp for each
 * test. The tests check delivery, refusal of an open folder or an oversized post, cleanup of stale
 * sockets and unbinding. The fixture removes the folder after the base teardown has drained the
 * main loop.
 */
#include "platform/foundation/distributed_notification_center.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/foundation_test_support.h"

namespace foundation {
namespace {

using namespace std::chrono_literals;

class DistributedNotifications : public testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // mkdtemp creates the folder with mode 0700 and a unique name, so it passes the centre's
    // private-folder check.
    char pattern[] = "/tmp/velto-dnc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    VirtualTimeTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(DistributedNotifications, ReachesObserversOfOtherCentresAndItsOwn) {
  DistributedNotificationCenter dock(folder_);
  DistributedNotificationCenter app(folder_);
  std::vector<std::string> dockSeen, appSeen;
  dock.addObserver("com.velto.browser.AppIconChanged", [&](const std::string& name, const velto::Value& info) {
    EXPECT_TRUE(dispatch::isMainThread());
    dockSeen.push_back(name + ":" + info["icon"].asString());
  });
  // An empty name observes everything, including the centre's own posts.
  app.addObserver("", [&](const std::string& name, const velto::Value&) { appSeen.push_back(name); });
  EXPECT_TRUE(app.post("com.velto.browser.AppIconChanged", velto::Value::object({{"icon", "Night"}})));
  EXPECT_TRUE(app.post("com.velto.browser.Other"));
  // Datagrams are delivered through the main queue, so the loop must run until both observers have
  // seen their posts.
  EXPECT_TRUE(loop().runUntil([&] { return dockSeen.size() == 1 && appSeen.size() == 2; }, 10s));
  EXPECT_EQ(dockSeen, (std::vector<std::string>{"com.velto.browser.AppIconChanged:Night"}));
  EXPECT_EQ(appSeen, (std::vector<std::string>{"com.velto.browser.AppIconChanged", "com.velto.browser.Other"}));
}

TEST_F(DistributedNotifications, ArrivesFromAnotherProcess) {
  DistributedNotificationCenter center(folder_);
  std::string received;
  center.addObserver("com.velto.browser.AppIconChanged",
                     [&](const std::string&, const velto::Value& info) { received = info["icon"].asString(); });
  // The child posts through its own centre and leaves with _exit, which skips destructors and exit
  // handlers. Its datagram waits in the parent's socket until the loop runs.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DistributedNotificationCenter other(folder_);
    bool sent = other.post("com.velto.browser.AppIconChanged", velto::Value::object({{"icon", "Sunrise"}}));
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(loop().runUntil([&] { return !received.empty(); }, 10s));
  EXPECT_EQ(received, "Sunrise");
}

TEST_F(DistributedNotifications, RefusesAnOpenFolderAndOversizedPosts) {
  DistributedNotificationCenter center(folder_);
  // The payload alone is kMaxMessageBytes long, so the JSON text with the name and quoting goes
  // past the limit.
  EXPECT_FALSE(center.post("big", velto::Value(std::string(DistributedNotificationCenter::kMaxMessageBytes, 'x'))));
  ::chmod(folder_.c_str(), 0755);
  DistributedNotificationCenter open(folder_);
  EXPECT_FALSE(open.post("com.velto.browser.AppIconChanged"));
}

TEST_F(DistributedNotifications, RemovesSocketsNobodyListensOn) {
  // The name ends in ".sock", so post treats the file as a target.
  std::string stale = folder_ + "/999999-0.sock";
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // its process "crashed": the file stays behind
  DistributedNotificationCenter center(folder_);
  EXPECT_TRUE(center.post("com.velto.browser.AppIconChanged"));
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(DistributedNotifications, StopsListeningWhenTheLastObserverGoes) {
  auto center = std::make_unique<DistributedNotificationCenter>(folder_);
  auto token = center->addObserver("x", [](const std::string&, const velto::Value&) {});
  // Counts socket files, one per listening centre.
  auto countSockets = [&] {
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder_)) n += entry.path().extension() == ".sock";
    return n;
  };
  EXPECT_EQ(countSockets(), 1u);
  center->removeObserver(token);
  EXPECT_EQ(countSockets(), 0u);
  center->addObserver("x", [](const std::string&, const velto::Value&) {});
  // Destroying a centre that still has an observer also removes its socket.
  center.reset();
  EXPECT_EQ(countSockets(), 0u);
  loop().runUntilIdle();
}

}  // namespace
}  // namespace foundation
