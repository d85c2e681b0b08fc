/*
 * Tests for dispatch sources: read and write descriptor sources on the main queue and on a serial
 * queue, signal sources, and process-exit sources. Each test runs in a virtual-time fixture whose
 * main run loop is driven by waitFor or runUntilIdle. A handler that runs off the main thread
 * posts an empty task to the main queue so the waiting loop checks its condition again. Several
 * tests aim at the run loop's own polling of main-queue descriptors: under a busy queue, in a
 * nested run, with wake-ups from other threads, and under a foreign pump.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/foundation_test_support.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using foundation::RunLoop;

// Gives each test a fresh nonblocking pipe; handlers read until the pipe is empty, and the child
// in the exit test spins on EAGAIN, which both rely on the read end not blocking.
class SourceTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : pipe_) {
      if (fd >= 0) ::close(fd);
    }
    VirtualTimeTest::TearDown();
  }
  // Runs the main loop until done holds or 10 seconds pass and answers whether it held.
  bool waitFor(const std::function<bool()>& done) { return loop().runUntil(done, 10s); }
  // Work done on another queue wakes the waiting main loop this way.
  static void nudgeMain() { Queue::main().async([] {}); }
  int pipe_[2] = {-1, -1};
};

// The parameter picks the queue: true for the main queue, false for a serial queue.
class ReadSource : public SourceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadSource, DeliversDataThenEndOfFileThenCancelsOnce) {
  Queue queue = GetParam() ? Queue::main() : Queue::serial("velto.test.read");
  std::mutex mutex;
  std::string received;
  std::atomic<bool> sawEnd{false};
  std::atomic<int> cancels{0};
  std::atomic<int> callsAfterCancel{0};
  std::atomic<bool> cancelled{false};
  Source source;
  int readEnd = pipe_[0];
  source = Source::read(readEnd, queue, [&] {
    // The handler sets cancelled just before it cancels the source, so any later entry is counted
    // here; the test expects none.
    if (cancelled) callsAfterCancel.fetch_add(1);
    if (GetParam()) {
      EXPECT_TRUE(isMainThread());
    }
    EXPECT_TRUE(queue.isCurrent());
    char buffer[64];
    // A read of zero means the write end is closed and the pipe drained; the source then cancels
    // itself from inside its own handler, while it is still in flight.
    ssize_t n = ::read(readEnd, buffer, sizeof buffer);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex);
      received.append(buffer, static_cast<size_t>(n));
      nudgeMain();
    } else if (n == 0) {
      sawEnd = true;
      cancelled = true;
      source.cancel();
    }
  });
  source.setCancelHandler([&] {
    cancels.fetch_add(1);
    nudgeMain();
  });
  // The wait between the two writes makes the handler fire, drain the pipe, and fire again for the
  // second chunk and the end of file.
  ASSERT_EQ(::write(pipe_[1], "hello", 5), 5);
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return received == "hello";
  }));
  ASSERT_EQ(::write(pipe_[1], " world", 6), 6);
  ::close(pipe_[1]);
  // Marking the end closed keeps TearDown from closing it a second time.
  pipe_[1] = -1;
  EXPECT_TRUE(waitFor([&] { return cancels.load() == 1; }));
  EXPECT_TRUE(sawEnd.load());
  EXPECT_TRUE(source.isCancelled());
  // Cancel returns early on a cancelled source, so no second cancel handler is sent.
  source.cancel();  // a second cancel changes nothing
  loop().runUntilIdle();
  // On the serial queue, an empty sync waits out any task still queued there before the results
  // are read.
  if (!GetParam()) queue.sync([] {});
  EXPECT_EQ(received, "hello world");
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_EQ(callsAfterCancel.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Queues, ReadSource, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "mainQueue" : "serialQueue"; });

TEST_F(SourceTest, WriteSourceFiresWhileWritableAndPausesWhenSuspended) {
  int writes = 0;
  Source source;
  // An empty pipe's write end is writable at once, so this fires right away; suspending keeps it
  // out of the poll tables until resume.
  source = Source::write(pipe_[1], Queue::main(), [&] {
    ++writes;
    source.suspend();  // nothing more to send until someone resumes it
  });
  EXPECT_TRUE(waitFor([&] { return writes == 1; }));
  source.resume();
  EXPECT_TRUE(waitFor([&] { return writes == 2; }));
  // The pipe stays writable, so a third call after cancel would show up in the count.
  source.cancel();
  loop().runUntilIdle();
  EXPECT_EQ(writes, 2);
}

// The run loop polls the main queue's descriptors itself; what that must not change: a busy main
// queue doesn't starve them, a handler isn't entered again from a nested run, sources made or
// resumed on another thread wake the waiting loop, and under a foreign pump they still fire.
TEST_F(SourceTest, MainQueueDescriptorsFireWhileTheQueueStaysBusy) {
  // The task reposts itself until 1000 rounds have run, keeping the main queue busy the whole
  // time.
  int busyRounds = 0;
  int roundsWhenRead = -1;
  std::function<void()> busy = [&] {
    if (++busyRounds < 1000) Queue::main().async(busy);
  };
  Source source = Source::read(pipe_[0], Queue::main(), [&] {
    char byte;
    while (::read(pipe_[0], &byte, 1) == 1) {
    }
    if (roundsWhenRead < 0) roundsWhenRead = busyRounds;
  });
  ASSERT_EQ(::write(pipe_[1], "x", 1), 1);
  Queue::main().async(busy);
  loop().runUntilIdle();
  EXPECT_EQ(busyRounds, 1000);
  EXPECT_GE(roundsWhenRead, 0);
  // The read must land within the first ten rounds, so the poll of the descriptor isn't held back
  // until the queue is empty.
  EXPECT_LT(roundsWhenRead, 10);
  source.cancel();
  loop().runUntilIdle();
}

TEST_F(SourceTest, AHandlerRunningANestedLoopIsntEnteredAgain) {
  int depth = 0, deepest = 0, calls = 0;
  // The source stays in flight while its handler runs, so the nested run on the first call must
  // not enter it again; the second byte waits until the first call returns.
  Source source = Source::read(pipe_[0], Queue::main(), [&] {
    ++calls;
    deepest = std::max(deepest, ++depth);
    char byte;
    ASSERT_EQ(::read(pipe_[0], &byte, 1), 1);  // one byte per call: the other one stays readable
    if (calls == 1) loop().runUntilIdle();
    --depth;
  });
  ASSERT_EQ(::write(pipe_[1], "ab", 2), 2);
  EXPECT_TRUE(waitFor([&] { return calls == 2; }));
  EXPECT_EQ(deepest, 1);
  source.cancel();
  loop().runUntilIdle();
}

TEST_F(SourceTest, ARunThatEndsInItsWaitLeavesTheNextPassToPoll) {
  int reads = 0;
  Source source = Source::read(pipe_[0], Queue::main(), [&] {
    char byte;
    while (::read(pipe_[0], &byte, 1) == 1) {
    }
    ++reads;
  });
  // The byte comes once the loop is about to wait, so its handler runs inside the wait and ends
  // the run there.
  std::atomic<bool> aboutToWait{false};
  // The writer waits for this observer, so its byte arrives while the loop is already blocked in
  // its wait.
  loop().addBeforeWaitingObserver([&] { aboutToWait = true; }, false);
  std::thread writer([&] {
    while (!aboutToWait) std::this_thread::yield();
    EXPECT_EQ(::write(pipe_[1], "x", 1), 1);
  });
  EXPECT_TRUE(waitFor([&] { return reads == 1; }));
  writer.join();
  // A second byte checks that the source was released from flight after running inside the wait,
  // so the next pass polls it again.
  ASSERT_EQ(::write(pipe_[1], "y", 1), 1);
  loop().runUntilIdle();
  EXPECT_EQ(reads, 2);
  source.cancel();
  loop().runUntilIdle();
}

TEST_F(SourceTest, SourcesMadeOrResumedOnAnotherThreadWakeTheWaitingLoop) {
  int other[2];
  ASSERT_EQ(::pipe2(other, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<int> reads{0};
  auto drain = [&reads](int fd) {
    char buffer[16];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    reads.fetch_add(1);
  };
  Source suspended = Source::read(pipe_[0], Queue::main(), [&] { drain(pipe_[0]); });
  // Suspended before its data arrives, this source is left out of the loop's table until resume
  // wakes the loop.
  suspended.suspend();
  ASSERT_EQ(::write(pipe_[1], "x", 1), 1);
  ASSERT_EQ(::write(other[1], "y", 1), 1);
  Source made;
  // The loop is (or is about to be) waiting with neither source in its table; no other wake-up
  // comes, so only the sources' own wake-ups end the wait before the time-out.
  std::thread helper([&] {
    // Making and resuming main-queue sources off the main thread is what has to wake the run loop
    // here.
    made = Source::read(other[0], Queue::main(), [&] { drain(other[0]); });
    suspended.resume();
  });
  EXPECT_TRUE(waitFor([&] { return reads.load() == 2; }));
  helper.join();
  made.cancel();
  suspended.cancel();
  loop().runUntilIdle();
  ::close(other[0]);
  ::close(other[1]);
}

TEST_F(SourceTest, UnderAForeignPumpMainQueueDescriptorsStillFire) {
  // The pump waits only on the loop's wake descriptor, at most 200 ms at a time, so the pipe's
  // data can reach the handler only through the watcher thread posting to the main queue.
  loop().setForeignPump([&](RunLoop::Duration maxWait) {
    struct pollfd fd = {loop().wakeDescriptor(), POLLIN, 0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<RunLoop::Duration>(maxWait, 200ms));
    ::poll(&fd, 1, static_cast<int>(ms.count()));
    return false;
  });
  std::string received;
  Source source = Source::read(pipe_[0], Queue::main(), [&] {
    EXPECT_TRUE(isMainThread());
    char buffer[16];
    ssize_t n;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  });
  ASSERT_EQ(::write(pipe_[1], "pumped", 6), 6);
  EXPECT_TRUE(waitFor([&] { return received == "pumped"; }));
  // Without the pump the run loop waits again, and the second write checks that it picks the
  // descriptor back up.
  loop().setForeignPump(nullptr);
  ASSERT_EQ(::write(pipe_[1], " polled", 7), 7);
  EXPECT_TRUE(waitFor([&] { return received == "pumped polled"; }));
  source.cancel();
  loop().runUntilIdle();
}

TEST_F(SourceTest, SignalSourceCatchesEachSignalAndRestoresTheDefaultWhenCancelled) {
  std::atomic<int> caught{0};
  Source source = Source::signal(SIGUSR1, Queue::main(), [&] { caught.fetch_add(1); });
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  EXPECT_TRUE(waitFor([&] { return caught.load() == 1; }));
  // Each signal is sent only after the last one was counted, since two pending signals of one kind
  // can merge into one.
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  EXPECT_TRUE(waitFor([&] { return caught.load() == 2; }));
  source.cancel();
  loop().runUntilIdle();
  struct sigaction now = {};
  ::sigaction(SIGUSR1, nullptr, &now);
  // Cancel drops the last use of SIGUSR1, which restores the action saved when the source
  // installed its handler; the test expects that to be the default.
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

struct ExitCase {
  const char* name;
  int exitCode;  // -1: the child kills itself with SIGKILL
};

class ProcessExitSource : public SourceTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProcessExitSource, ReportsTheWaitStatusOnce) {
  const ExitCase& c = GetParam();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    while (::read(pipe_[0], &byte, 1) < 0 && errno == EAGAIN) ::usleep(1000);  // wait for the go
    // Raising SIGKILL makes the wait status a signal death rather than an exit code.
    if (c.exitCode < 0) ::raise(SIGKILL);
    ::_exit(c.exitCode);
  }
  std::atomic<int> reports{0};
  std::atomic<int> status{0};
  Source source = Source::processExit(child, Queue::main(), [&](int s) {
    status = s;
    reports.fetch_add(1);
  });
  ASSERT_EQ(::write(pipe_[1], "g", 1), 1);
  EXPECT_TRUE(waitFor([&] { return reports.load() == 1; }));
  // The handler gets the raw waitpid status, decoded here with the wait macros.
  if (c.exitCode < 0) {
    EXPECT_TRUE(WIFSIGNALED(status.load()));
    EXPECT_EQ(WTERMSIG(status.load()), SIGKILL);
  } else {
    EXPECT_TRUE(WIFEXITED(status.load()));
    EXPECT_EQ(WEXITSTATUS(status.load()), c.exitCode);
  }
  // The source is unwatched after its handler runs, so another pass of the loop must not report
  // the same exit again.
  loop().runUntilIdle();
  EXPECT_EQ(reports.load(), 1);
  source.cancel();
}

INSTANTIATE_TEST_SUITE_P(Children, ProcessExitSource,
                         ::testing::Values(ExitCase{"exitsWithSeven", 7}, ExitCase{"exitsWithZero", 0},
                                           ExitCase{"killed", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dispatch
