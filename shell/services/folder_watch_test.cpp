/*
 * Runs FolderWatch on a serial test queue, counting callback calls in an atomic that also wakes
 * the main run loop, and reads the watch's state with queue.sync so each read comes after work
 * already queued.
 */
#include "shell/services/folder_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>

#include "shell/services/services_test_support.h"

namespace {

using services::FolderWatch;
using State = FolderWatch::Binding::State;
namespace fs = std::filesystem;

class FolderWatchTest : public services::testing::ServicesTest {
 protected:
  void TearDown() override {
    // Released on its queue, so destruction is ordered with the work queued there.
    if (watch) queue.sync([&] { watch.reset(); });
    ServicesTest::TearDown();
  }
  void start(const std::string& path, FolderWatch::Open open = nullptr) {
    watch = FolderWatch::make(
        path, queue,
        [this] {
          ++calls;
          foundation::RunLoop::main().wake();
        },
        std::move(open));
    queue.async([this] { watch->bind(3); });
  }
  bool calledMoreThan(int seen) {
    // Runs the main loop until the count passes seen, for at most ten seconds; false on timeout.
    return loop().runUntil([&] { return calls.load() > seen; }, std::chrono::seconds(10));
  }
  FolderWatch::Binding binding() {
    FolderWatch::Binding b;
    queue.sync([&] { b = watch->binding(); });
    return b;
  }

  dispatch::Queue queue = dispatch::Queue::serial("velto.test.folder-watch");
  std::shared_ptr<FolderWatch> watch;
  std::atomic<int> calls{0};
};

TEST_F(FolderWatchTest, MissingPathsAndFilesAreAbsentAndOtherErrorsFail) {
  start(root + "/none");
  ASSERT_TRUE(calledMoreThan(0));
  EXPECT_EQ(binding().state, State::absent);

  put(root + "/file", "x");
  // A regular file fails the folder open with ENOTDIR, so it is absent too.
  start(root + "/file");
  ASSERT_TRUE(calledMoreThan(1));
  EXPECT_EQ(binding().state, State::absent);

  // An opener failing with EACCES gives failed, and the errno is kept in error.
  start(root, [](const std::string&) {
    errno = EACCES;
    return -1;
  });
  ASSERT_TRUE(calledMoreThan(2));
  EXPECT_EQ(binding().state, State::failed);
  EXPECT_EQ(binding().error, EACCES);
}

TEST_F(FolderWatchTest, ChangesAreReportedAndAReplacedFolderIsBoundAgain) {
  fs::create_directories(root + "/staged");
  start(root + "/staged");
  ASSERT_TRUE(calledMoreThan(0));  // armed
  EXPECT_EQ(binding().state, State::watching);
  int seen = calls;
  put(root + "/staged/update.zip", "x");
  ASSERT_TRUE(calledMoreThan(seen));

  // Another folder swapped in at the path in one step: the watch follows the path.
  fs::create_directories(root + "/old");
  // RENAME_EXCHANGE swaps both names at once, so the watched folder now lives at old and the path
  // names the other folder.
  ASSERT_EQ(::renameat2(AT_FDCWD, (root + "/old").c_str(), AT_FDCWD, (root + "/staged").c_str(), RENAME_EXCHANGE), 0);
  struct stat st {};
  ASSERT_EQ(::stat((root + "/staged").c_str(), &st), 0);
  ASSERT_TRUE(loop().runUntil(
      [&] {
        std::optional<std::pair<dev_t, ino_t>> w;
        queue.sync([&] { w = watch->watched(); });
        foundation::RunLoop::main().wake();  // checked again at once: the queue answers quickly
        return w && w->second == st.st_ino;
      },
      std::chrono::seconds(10)));
  seen = calls;
  put(root + "/staged/next.zip", "y");
  EXPECT_TRUE(calledMoreThan(seen));
  seen = calls;
  // The write under old lands in the folder that is no longer watched; the one under staged must
  // still be reported.
  put(root + "/old/ignored.zip", "z");
  put(root + "/staged/after.zip", "w");
  EXPECT_TRUE(calledMoreThan(seen));
}

}  // namespace
