/*
 * Tests the crash window of FatalMatch with table cases, and the reading and settling of a record
 * in the test data folder. It also checks that a crash listing attaches a matched reason to the
 * right crash and settles a record that matches nothing once it is over an hour old.
 */
#include "shell/reports/hermes_fatal_record.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "shell/reports/crash_reports.h"
#include "shell/reports/reports_test_support.h"
#include "shell/services/services_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(FatalMatchTest, TakesTheNearestCrashFromTwoSecondsBeforeToThirtyAfter) {
  struct Case {
    std::vector<int64_t> crashes;  // ms after the record was written
    std::optional<size_t> match;
  } cases[] = {
      {{10000}, 0}, {{31000}, std::nullopt}, {{-2000}, 0}, {{-3000}, std::nullopt},
      {{30000}, 0}, {{5000, -1000}, 1},      {{-1000, 1000}, 0}, {{}, std::nullopt},
  };
  // Each case's offsets are added to this base. The tie case with -1000 and 1000 expects the first
  // position.
  constexpr int64_t written = 1765972800000;
  for (const Case& c : cases) {
    std::vector<int64_t> moments;
    for (int64_t d : c.crashes) moments.push_back(written + d);
    EXPECT_EQ(FatalMatch::crash(written, moments), c.match) << ::testing::PrintToString(c.crashes);
  }
}

class HermesFatalTest : public services::testing::ServicesTest {
 protected:
  std::string record() { return data + "/hermes-fatal.txt"; }
  void writeRecord(const std::string& text, int64_t writtenMs) {
    put(record(), text);
    // Both the access and the modification time are set from the milliseconds (123 ms becomes
    // 123000000 ns), so pending() can be checked to the millisecond.
    struct timespec times[2] = {{writtenMs / 1000, (writtenMs % 1000) * 1000000}, {writtenMs / 1000, (writtenMs % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, record().c_str(), times, 0), 0);
  }
};

TEST_F(HermesFatalTest, ReadsTheFirstLineAndSettlesOnce) {
  // With no record written yet there is nothing pending.
  EXPECT_FALSE(HermesFatal::pending());
  struct Case {
    std::string text;
    std::optional<std::string> reason;
  } cases[] = {
      {"\n\r  Out of memory  \nmore", "Out of memory"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {std::string(300, 'x'), std::string(200, 'x')},
      {"a\xe2\x80\xa8" "b", "a"},
  };
  // Each case overwrites the same record. The last one contains U+2028, which ends the line after
  // "a".
  for (const Case& c : cases) {
    writeRecord(c.text, 1765972800123);
    auto pending = HermesFatal::pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->writtenMs, 1765972800123);
    EXPECT_EQ(pending->reason, c.reason) << c.text;
  }
  put(data + "/hermes-fatal-last.txt", "older");
  // settle() moves the last-written record over the older one.
  HermesFatal::settle();
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(contents(data + "/hermes-fatal-last.txt"), "a\xe2\x80\xa8" "b");
  // A second settle finds no record and leaves the last one in place.
  HermesFatal::settle();
  EXPECT_TRUE(fs::exists(data + "/hermes-fatal-last.txt"));
}

TEST_F(HermesFatalTest, AListingAttachesTheReasonToTheProgramsAbort) {
  std::string journal = root + "/journal";
  services::ServicesHost host = services::ServicesHost::current();
  // The host is made to look like a test instance whose crash journal is a file under the test
  // root.
  host.testInstance = [] { return true; };
  host.testValue = [journal](const std::string& key) -> std::optional<std::string> {
    return key == "crashJournal" ? std::optional<std::string>(journal) : std::nullopt;
  };
  services::ServicesHost::install(host);
  std::string program = fs::canonical(foundation::Bundle::main().executablePath()).string();
  int64_t now = foundation::Clock::wallMillis();
  // Two aborts of the program; the record was written 1.5 s before the second's dump.
  auto first = reports::testing::coredump(program, static_cast<uint64_t>(now - 600000) * 1000);
  auto second = reports::testing::coredump(program, static_cast<uint64_t>(now - 60000) * 1000);
  ASSERT_TRUE(reports::testing::writeJournal(
      journal, reports::testing::exportEntry(first) + reports::testing::exportEntry(second)));
  // Written 62 s before now: 2000 ms before the second abort's time, which is inside the window,
  // and far from the first abort.
  writeRecord("TypeError: undefined is not a function\n    at main", now - 62000);
  auto listed = CrashReports::since(0);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0].asObject().contains("jsFatal"));
  // Only the second crash gets the reason, which is the record's first line.
  EXPECT_EQ(*listed[1].asObject().find("jsFatal"), velto::Value("TypeError: undefined is not a function"));
  EXPECT_EQ(*listed[1].asObject().find("jsFatalSource"), velto::Value("hermes"));
  // A match settles the record.
  EXPECT_FALSE(fs::exists(record()));
  // A record that matches nothing stays for a later listing within the hour, then goes.
  writeRecord("late", now - 59 * 60000);
  CrashReports::since(0);
  EXPECT_TRUE(fs::exists(record()));
  // An unmatched record more than an hour old is moved to the last record at the next listing.
  writeRecord("late", now - 61 * 60000);
  CrashReports::since(0);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(contents(data + "/hermes-fatal-last.txt"), "late");
}

}  // namespace
