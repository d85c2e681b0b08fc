#include "sync/coordination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/foundation/foundation_test_support.h"
#include "sync/sync_test_support.h"

namespace sync_app {
namespace {

using namespace std::chrono_literals;

class CoordinationTest : public foundation::testing::VirtualTimeTest {
 protected:
  // Another process's hold on the folder: a lock through an open file description of its own.
  int holdFolder(bool exclusive) {
    int fd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(::flock(fd, exclusive ? LOCK_EX : LOCK_SH), 0);
    return fd;
  }
  testing::ScratchFolder scratch;
  std::string item() { return scratch / "record.qms"; }
};

TEST_F(CoordinationTest, GrantedAccessRunsTheWorkAndPassesItsErrors) {
  auto c = SyncCoordination::make(20);
  std::string granted;
  SyncCoordination::read(c, item(), [&](const std::string& path) { granted = path; });
  EXPECT_EQ(granted, item());
  EXPECT_THROW(SyncCoordination::write(c, item(), [](const std::string&) { throw std::runtime_error("work"); }),
               std::runtime_error);
  // A folder that doesn't exist is the coordinator's error, and the work never runs.
  bool ran = false;
  try {
    SyncCoordination::write(nullptr, scratch / "missing/x", [&](const std::string&) { ran = true; });
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(isMissing(std::current_exception()));
  }
  EXPECT_FALSE(ran);
  // Readers share the folder with another reader.
  int other = holdFolder(false);
  SyncCoordination::read(c, item(), [&](const std::string&) { ran = true; });
  EXPECT_TRUE(ran);
  ::close(other);
}

TEST_F(CoordinationTest, AWaitPastTheTimeOutIsAbandonedAndTheLateGrantRunsNothing) {
  auto c = SyncCoordination::make(20);
  int other = holdFolder(true);
  std::atomic<bool> ran{false}, done{false}, timedOut{false};
  std::thread writer([&] {
    try {
      SyncCoordination::write(c, item(), [&](const std::string&) { ran = true; });
    } catch (const SyncCoordination::TimedOut&) {
      timedOut = true;
    }
    done = true;
  });
  // Time moves a second at a time until the wait is given up: not before 20 seconds.
  auto began = foundation::Clock::now();
  while (!done && foundation::Clock::now() - began < 60s) {
    loop().advance(1s);
    loop().runUntil([&] { return done.load(); }, 20ms);
  }
  writer.join();
  EXPECT_GE(foundation::Clock::now() - began, 20s);
  EXPECT_TRUE(timedOut);
  ::close(other);  // the grant that would come now finds nobody waiting
  EXPECT_FALSE(ran);
}

TEST_F(CoordinationTest, WorkThatBeganIsNeverInterruptedByTheTimeOut) {
  auto c = SyncCoordination::make(1);
  std::atomic<bool> inside{false}, release{false}, done{false};
  std::thread worker([&] {
    SyncCoordination::read(c, item(), [&](const std::string&) {
      inside = true;
      while (!release) std::this_thread::yield();
    });
    done = true;
  });
  ASSERT_TRUE(loop().runUntil([&] { return inside.load(); }, 5000ms));
  loop().advance(5s);
  loop().runUntilIdle();
  release = true;
  ASSERT_TRUE(loop().runUntil([&] { return done.load(); }, 5000ms));
  worker.join();
}

TEST_F(CoordinationTest, CancelAllEndsWaitsAndRefusesNewOperationsUntilResumed) {
  auto c = SyncCoordination::make(20);
  int other = holdFolder(true);
  std::atomic<bool> done{false}, timedOut{false};
  std::thread waiter([&] {
    try {
      SyncCoordination::move(c, item(), scratch / "to.qms", [](const std::string&, const std::string&) {});
    } catch (const SyncCoordination::TimedOut&) {
      timedOut = true;
    }
    done = true;
  });
  // The wait has begun once the coordination lists it; cancelling then ends it.
  while (!done) {
    c->cancelAll();
    if (loop().runUntil([&] { return done.load(); }, 50ms)) break;
  }
  waiter.join();
  EXPECT_TRUE(timedOut);
  ::close(other);
  bool ran = false;
  EXPECT_THROW(SyncCoordination::read(c, item(), [&](const std::string&) { ran = true; }), SyncCoordination::TimedOut);
  EXPECT_FALSE(ran);
  c->resume();
  SyncCoordination::read(c, item(), [&](const std::string&) { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace sync_app
