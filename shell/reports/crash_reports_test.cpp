/*
 * Tests for the crash reader: how parse fills a summary and keeps other installations out, how
 * damaged fields drop only their own keys, and how journalRecords filters a written journal by
 * message id and time. kOwner stands for a resolved program and bundle, and the record builders
 * come from the reports test support.
 */
#include "shell/reports/crash_reports.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "base/json.h"
#include "shell/reports/reports_test_support.h"

namespace {

namespace fs = std::filesystem;
using reports::testing::coredump;
using velto::Value;

// The helper paths in the cases sit under this bundle's Contents/Helpers/, which is what
// processKind requires.
const CrashReports::Owner kOwner{"/opt/Velto.app/Contents/MacOS/Velto", "/opt/Velto.app"};

TEST(CrashReportsTest, SummarisesACoredumpOfTheProgram) {
  auto summary = CrashReports::parse(coredump(kOwner.executable, 1765972800000000), kOwner);
  ASSERT_TRUE(summary);
  // With sorted keys the JSON compares exactly; time is 500 ms before fileTime, so the record's
  // dump timestamp is preferred over the entry time.
  EXPECT_EQ(velto::JSONText(Value(*summary), {.sortedKeys = true}),
            R"({"crashedThread":"Velto","fileTime":1765972800000,"frames":[)"
            R"({"image":"libc.so.6","offset":569020,"symbol":"__pthread_kill_implementation"},)"
            R"({"image":"libc.so.6","offset":248316,"symbol":"raise"},{"image":"Velto","offset":4660}],)"
            R"("images":[{"name":"Velto","uuid":"00aabbccddeeff00112233445566778899aabbcc"}],)"
            R"("process":"browser","signal":"SIGABRT","time":1765972799500})");
}

// The cases cover thread names taking precedence over file names, file-name fallbacks, an
// exact-match executable, and paths outside Contents/Helpers or in another bundle.
TEST(CrashReportsTest, TellsTheProcessKindAndLeavesOthersOut) {
  struct Case {
    std::string executable, thread;
    const char* kind;  // nullptr: not this installation's
  } cases[] = {
      {kOwner.executable, "Velto", "browser"},
      {"/opt/Velto.app/Contents/Helpers/VeltoPluginHost", "VeltoPluginHost", "plugin"},
      {"/opt/Velto.app/Contents/Helpers/Anything", "CrGpuMain", "gpu"},
      {"/opt/Velto.app/Contents/Helpers/Velto Helper (Renderer)", "x", "renderer"},
      {"/opt/Velto.app/Contents/Helpers/Velto Helper", "x", "utility"},
      {"/opt/Other.app/Contents/MacOS/Velto", "Velto", nullptr},
      {"/opt/Velto.app/Contents/MacOS/Velto2", "Velto", nullptr},
      {"/opt/Velto.app/Contents/Frameworks/libx.so", "x", nullptr},
      {"", "x", nullptr},
  };
  for (const Case& c : cases) {
    auto summary = CrashReports::parse(coredump(c.executable, 1000000, c.thread), kOwner);
    if (!c.kind) {
      EXPECT_FALSE(summary) << c.executable;
      continue;
    }
    ASSERT_TRUE(summary) << c.executable;
    EXPECT_EQ(*summary->find("process"), Value(c.kind)) << c.executable;
  }
}

TEST(CrashReportsTest, DamagedFieldsDropTheirKeysOnly) {
  auto record = coredump(kOwner.executable, 2000000);
  record.erase("COREDUMP_SIGNAL_NAME");
  record["COREDUMP_SIGNAL"] = "11";
  record.erase("COREDUMP_TIMESTAMP");
  record["MESSAGE"] = "Stack trace of thread 1:\n#0 garbage\n#1  0x1 f (img + 0xzz)\n#2  0x2 g ()\n";
  auto summary = CrashReports::parse(record, kOwner);
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary->find("signal"), Value("SIGSEGV"));
  EXPECT_EQ(*summary->find("time"), *summary->find("fileTime"));
  EXPECT_EQ(velto::JSONText(*summary->find("frames"), {.sortedKeys = true}),
            R"([{"image":"img","symbol":"f"},{"image":"???","symbol":"g"}])");
  // The message has no Module lines, so the images key is absent rather than empty.
  EXPECT_FALSE(summary->contains("images"));
  // A stack of any length shows its first 64 frames.
  std::string longStack = "Stack trace of thread 1:\n";
  for (int i = 0; i < 100; ++i) longStack += "#" + std::to_string(i) + "  0x1 f (libc.so.6 + 0x1)\n";
  record["MESSAGE"] = longStack;
  EXPECT_EQ(CrashReports::parse(record, kOwner)->find("frames")->asArray().size(), 64u);
}

// Of the three entries, the one at 1000000 µs is before the 2000 ms seek point and "other" carries
// a different message id, so only the 5000000 µs entry comes back.
TEST(CrashReportsTest, ReadsTheCoredumpRecordsOfAJournal) {
  fs::path folder = fs::temp_directory_path() / ("velto-crash-journal-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  auto other = coredump("/usr/bin/other", 3000000);
  other["MESSAGE_ID"] = "00000000000000000000000000000000";
  std::string exported = reports::testing::exportEntry(coredump(kOwner.executable, 1000000)) +
                         reports::testing::exportEntry(other) +
                         reports::testing::exportEntry(coredump(kOwner.executable, 5000000));
  ASSERT_TRUE(reports::testing::writeJournal(folder, exported));
  auto records = CrashReports::journalRecords(folder.string(), 2000);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["__REALTIME_TIMESTAMP"], "5000000");
  EXPECT_THAT(records[0]["MESSAGE"], ::testing::HasSubstr("\nStack trace of thread 4242:\n"));
  // A directory that does not exist yields no records and no error.
  EXPECT_TRUE(CrashReports::journalRecords((folder / "missing").string(), 0).empty());
  fs::remove_all(folder);
}

}  // namespace
