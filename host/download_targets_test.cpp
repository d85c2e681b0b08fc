#include "host/download_targets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/run_loop.h"

namespace velto_files {
namespace {

namespace fs = std::filesystem;
using velto::Value;
using namespace std::chrono_literals;

Value Event(const std::string& id, const std::string& state, const std::string& path, double start = -1,
            bool offTheRecord = false) {
  Value::Object data{{"id", id}, {"state", state}, {"profile", "Work"}, {"offTheRecord", offTheRecord}};
  if (!path.empty()) data.set("path", path);
  if (start >= 0) data.set("startTime", start);
  return Value(std::move(data));
}

class DownloadTargetsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    ForgetDownloadPrompts();
  }
  void TearDown() override {
    ForgetDownloadPrompts();
    VirtualTimeTest::TearDown();
  }
  // The removal runs on a worker queue, which doesn't wake the main loop: look every few ms.
  static bool gone(const fs::path& folder) {
    for (int i = 0; i < 1000 && fs::exists(folder); ++i) {
      foundation::RunLoop::main().runUntil([&] { return !fs::exists(folder); }, std::chrono::milliseconds(5));
    }
    return !fs::exists(folder);
  }
  const std::string work_ = "Work";
};

TEST_F(DownloadTargetsTest, AwaitingDownloadsAreOfferedOnceWhileFresh) {
  const double t = 1000;
  NoteDownloadEvent(Event("with-path", "downloading", "/d/f"), t);
  NoteDownloadEvent(Event("private", "downloading", "", 5000, true), t);
  NoteDownloadEvent(Event("no-start", "downloading", ""), t);
  EXPECT_TRUE(AwaitingDownloadTarget(t, &work_));
  EXPECT_FALSE(AwaitingDownloadTarget(t, nullptr));
  // Neither the one with a path, the private one nor the one without a start time is taken.
  EXPECT_FALSE(TakeDownloadTarget(t, "Work", 0));

  NoteDownloadEvent(Event("second", "downloading", "", 5000), t + 2);
  NoteDownloadEvent(Event("first", "downloading", "", 5000), t + 1);
  // An arm made after the download started doesn't get it; the next arm does, the first seen.
  EXPECT_EQ(TakeDownloadTargetForArms(t + 3, "Work", {6000, 4000}), 1);
  EXPECT_TRUE(TakeDownloadTarget(t + 3, "Work", 4000));
  EXPECT_FALSE(TakeDownloadTarget(t + 3, "Work", 4000));  // a third panel finds none left

  // A later event with a path settles the download; one of another state does too.
  NoteDownloadEvent(Event("late", "downloading", "", 7000), t + 4);
  NoteDownloadEvent(Event("late", "downloading", "/d/late"), t + 5);
  EXPECT_FALSE(TakeDownloadTarget(t + 5, "Work", 0));
  // Fresh for 20 s only.
  NoteDownloadEvent(Event("old", "downloading", "", 7000), t + 10);
  EXPECT_FALSE(TakeDownloadTarget(t + 31, "Work", 0));
  EXPECT_TRUE(LooksLikeDownloadPicker(true, "", false));
  EXPECT_FALSE(LooksLikeDownloadPicker(true, "Save your passwords", false));
}

TEST_F(DownloadTargetsTest, TheTableHoldsAtMost256UntilEntriesGoStale) {
  const double t = 5000;
  for (int i = 0; i < 300; ++i) NoteDownloadEvent(Event("d" + std::to_string(i), "downloading", "", 1), t);
  int taken = 0;
  while (TakeDownloadTarget(t, "Work", 0)) ++taken;
  EXPECT_EQ(taken, 256);
  // After 120 s the old entries are dropped and new ones are recorded again.
  NoteDownloadEvent(Event("fresh", "downloading", "", 1), t + 121);
  EXPECT_TRUE(TakeDownloadTarget(t + 121, "Work", 0));
}

TEST_F(DownloadTargetsTest, CopyFoldersGoWhenTheirDeadlineComes) {
  auto root = fs::temp_directory_path() / ("copies-" + std::to_string(::getpid()));
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  std::ofstream(root / "a/file") << "x";
  auto& loop = foundation::RunLoop::main();

  KeepCopiesUntil((root / "a").string(), Now() - 1);  // already past: goes about 0.05 s later
  KeepCopiesUntil((root / "b").string(), Now() + 10);
  EXPECT_TRUE(fs::exists(root / "a"));
  loop.advance(60ms);
  EXPECT_TRUE(gone(root / "a"));
  // A later deadline for the same folder postpones its removal.
  loop.advance(5s);
  KeepCopiesUntil((root / "b").string(), Now() + 20);
  loop.advance(6s);
  loop.runUntil([] { return false; }, 50ms);
  EXPECT_TRUE(fs::exists(root / "b"));
  loop.advance(15s);
  EXPECT_TRUE(gone(root / "b"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace velto_files
