/*
 * Exercises TelemetryLocalStore end to end against a temporary data folder: appends to day files,
 * pruning by age, head and size, the two exports and clearing, plus the line filters the report
 * export uses. The fixture installs a Host whose only instance value is a downloads folder under
 * the test root. It wraps each asynchronous call in a promise, so a test blocks until the serial
 * queue has run the completion. Time comes either from the fixture's loop clock, advanced by hand,
 * or from the fixed kNoon.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <future>

#include "platform/foundation/clock.h"
#include "shell/reports/gzip_data.h"
#include "shell/reports/local_report_lines.h"
#include "shell/reports/reports_test_support.h"
#include "shell/reports/telemetry_local_store.h"
#include "shell/services/services_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace Store = TelemetryLocalStore;
using foundation::Clock;

// One UTC day in milliseconds, 24 × 60 × 60 × 1000; the day boundaries used by utcDay fall on
// multiples of it.
constexpr double kDay = 86400000.0;

class TelemetryLocalTest : public services::testing::ServicesTest {
 protected:
  // Resets the store first so budgets and counters from an earlier test can't leak in, then
  // installs a host that answers only "downloadsDir"; every other key gets nothing.
  void SetUp() override {
    ServicesTest::SetUp();
    Store::testing::reset();
    Store::Host host;
    host.instanceValue = [this](const std::string& key) -> std::optional<std::string> {
      if (key == "downloadsDir") return root + "/downloads";
      return std::nullopt;
    };
    Store::install(host);
  }
  // Installing an empty Host after the reset leaves the store with no downloads folder and no
  // isolation answer for whatever runs next.
  void TearDown() override {
    Store::testing::reset();
    Store::install({});
    ServicesTest::TearDown();
  }
  // Where the store keeps its day files, under the data folder the base fixture provides.
  std::string local() { return data + "/Telemetry/local"; }
  std::string file(const std::string& day) { return local() + "/" + day + ".jsonl"; }
  // Builds a line shaped the way lineTime reads it: `{"at":` then whole milliseconds, so a
  // fractional time is truncated; for example, line(12.7) gives {"at":12}.
  static std::string line(double at, const std::string& rest = "") {
    return "{\"at\":" + std::to_string(static_cast<int64_t>(at)) + rest + "}\n";
  }
  // Blocks on a promise that the completion fulfils. The completion runs on the store's serial
  // queue, not on this thread, so waiting here can't deadlock; samples receives the per-write
  // vector the store hands back.
  Store::Stats prune(double now, std::vector<double>* samples = nullptr) {
    std::promise<std::pair<Store::Stats, std::vector<double>>> answer;
    Store::pruneAndMeasure(now, [&](Store::Stats s, std::vector<double> w) { answer.set_value({s, std::move(w)}); });
    auto [stats, writes] = answer.get_future().get();
    if (samples) *samples = writes;
    return stats;
  }
  // report picks the gzipped report export, where at is the since-time, or the downloads copy,
  // where at is now.
  std::optional<Store::Exported> exportFor(bool report, double at) {
    std::promise<std::optional<Store::Exported>> answer;
    auto done = [&](std::optional<Store::Exported> e) { answer.set_value(e); };
    report ? Store::exportForReport(at, done) : Store::exportToDownloads(at, done);
    return answer.get_future().get();
  }
  void clear() {
    std::promise<void> done;
    Store::clear([&] { done.set_value(); });
    done.get_future().get();
  }
  // Noon UTC of some day well inside the calendar.
  static constexpr double kNoon = 1765972800000.0;  // 2025-12-17T12:00:00Z
};

TEST_F(TelemetryLocalTest, DayFilesRotateAtMidnightOnTheClock) {
  double now = static_cast<double>(Clock::wallMillis());
  // The next UTC midnight after now; for example, 10:00 on a day gives 00:00 of the day after.
  double midnight = std::floor(now / kDay) * kDay + kDay;
  std::string today = Store::utcDay(now);
  // appendNow and append queue in one call order, so this line lands first in today's file.
  Store::appendNow(today, line(now, ",\"n\":1"));
  // One millisecond before midnight is still today; midnight starts the next file.
  loop().advance(std::chrono::milliseconds(static_cast<int64_t>(midnight - now) - 1));
  double late = static_cast<double>(Clock::wallMillis());
  EXPECT_EQ(Store::utcDay(late), today);
  Store::append(Store::utcDay(late), line(late, ",\"n\":2"));
  loop().advance(std::chrono::milliseconds(1));
  double next = static_cast<double>(Clock::wallMillis());
  std::string tomorrow = Store::utcDay(next);
  EXPECT_NE(tomorrow, today);
  EXPECT_EQ(tomorrow, Store::utcDay(midnight));
  Store::append(tomorrow, line(next, ",\"n\":3"));
  Store::testing::drain();
  EXPECT_EQ(contents(file(today)), line(now, ",\"n\":1") + line(late, ",\"n\":2"));
  EXPECT_EQ(contents(file(tomorrow)), line(next, ",\"n\":3"));

  // Seven days after that midnight the first day is past the cutoff: its two lines are dropped,
  // and the next day's line, timed exactly at the age limit, stays.
  loop().advance(std::chrono::hours(24 * 7));
  // Now is midnight + 7 days, so the cutoff is that midnight itself. Today's file lies wholly
  // before it, and tomorrow's single line sits exactly on it and is kept.
  Store::Stats stats = prune(static_cast<double>(Clock::wallMillis()));
  EXPECT_FALSE(fs::exists(file(today)));
  EXPECT_EQ(contents(file(tomorrow)), line(next, ",\"n\":3"));
  EXPECT_EQ(stats.droppedLines, 2);
  EXPECT_EQ(stats.files, 1);
}

TEST_F(TelemetryLocalTest, AppendsOnlyWellFormedDaysInCallOrder) {
  // Each day name is malformed (an unpadded month, a prefix, a trailing space, a path escape,
  // empty text), and none of them may create a file.
  for (const char* day : {"2025-1-05", "x2025-12-17", "2025-12-17 ", "../2025-12-1", ""})
    Store::appendNow(day, "{\"at\":1}\n");
  // Empty text writes nothing, so the folder is either absent or empty afterwards.
  Store::appendNow("2025-12-17", "");
  EXPECT_FALSE(fs::exists(local()) && !fs::is_empty(local()));
  // append and appendNow share one order, hence "a" then "b\n", with no newline added between
  // them.
  Store::append("2025-12-17", "a");
  Store::appendNow("2025-12-17", "b\n");
  EXPECT_EQ(contents(file("2025-12-17")), "ab\n");
  // Day files are created readable and writable by the owner alone.
  EXPECT_EQ(fs::status(file("2025-12-17")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A link put in a day file's place is never written through, nor read back into an export.
  put(root + "/elsewhere", "{\"at\":1,\"secret\":1}\n");
  // The 2025-12-18 slot is a link to a file outside the folder. The write must leave the link's
  // target untouched, and the export must carry only the real day file.
  fs::create_symlink(root + "/elsewhere", file("2025-12-18"));
  Store::appendNow("2025-12-18", "x\n");
  EXPECT_EQ(contents(root + "/elsewhere"), "{\"at\":1,\"secret\":1}\n");
  auto user = exportFor(false, kNoon);
  ASSERT_TRUE(user);
  EXPECT_EQ(contents(user->path), "ab\n");
}

TEST_F(TelemetryLocalTest, PrunesByAgeHeadAndSize) {
  std::string today = Store::utcDay(kNoon);
  // Files from the future are damaged and go; the cutoff day loses its lines timed before noon,
  // stopping at the first line without a time.
  fs::create_directories(local());
  // The dropped lines come to 5: the future file's 2, the 8-day-old file's 1, and the cutoff day's
  // 2 head lines before the untimed one. What remains is 2 files holding 3 lines; the "cli-" file
  // is neither counted nor touched.
  put(file(Store::utcDay(kNoon + 2 * kDay)), line(kNoon) + line(kNoon));
  put(file(Store::utcDay(kNoon - 8 * kDay)), line(kNoon - 8 * kDay));
  std::string cutoff = Store::utcDay(kNoon - 7 * kDay);
  put(file(cutoff), line(kNoon - 7 * kDay - 2) + line(kNoon - 7 * kDay - 1) + "untimed\n" + line(kNoon - 7 * kDay - 3));
  put(file(today), line(kNoon));
  put(local() + "/cli-" + today + ".jsonl", "cli\n");
  Store::Stats stats = prune(kNoon);
  EXPECT_FALSE(fs::exists(file(Store::utcDay(kNoon + 2 * kDay))));
  EXPECT_EQ(contents(file(cutoff)), "untimed\n" + line(kNoon - 7 * kDay - 3));
  EXPECT_EQ(stats.droppedLines, 5);
  EXPECT_EQ(stats.files, 2);
  EXPECT_EQ(stats.lines, 3);
  EXPECT_TRUE(fs::exists(local() + "/cli-" + today + ".jsonl"));

  // The size budget cuts whole lines from the oldest file's head down to 90 %.
  struct Case {
    size_t older, newer;
    std::string olderLeft;  // empty: the file is gone
  } cases[] = {{600, 700, std::string(189, 'b') + "\n"}, {300, 1000, ""}};
  for (const Case& c : cases) {
    // Clearing between cases empties the folder, so each case measures only its own two files.
    clear();
    Store::configure(1000, 7);
    std::string older = file(Store::utcDay(kNoon - kDay)), newer = file(today);
    std::string olderText = c.older == 600 ? std::string(395, 'a') + "\n" + std::string(13, 'x') + "\n" +
                                                 std::string(189, 'b') + "\n"
                                           : std::string(299, 'a') + "\n";
    put(older, olderText);
    put(newer, std::string(c.newer - 1, 'n') + "\n");
    prune(kNoon);
    if (c.olderLeft.empty()) {
      EXPECT_FALSE(fs::exists(older)) << c.older;
    } else {
      EXPECT_EQ(contents(older), c.olderLeft) << c.older;
    }
    EXPECT_EQ(fs::file_size(newer), c.newer) << c.older;
  }
}

TEST_F(TelemetryLocalTest, WritesPruneOnlyOnceTheTotalIsKnown) {
  std::string today = Store::utcDay(static_cast<double>(Clock::wallMillis()));
  Store::configure(100, 7);
  // 30 writes of 11 bytes make 330 bytes, above the budget of 100, yet the file keeps all of them
  // before the first measure.
  for (int i = 0; i < 30; ++i) Store::appendNow(today, "0123456789\n");
  EXPECT_EQ(fs::file_size(file(today)), 330u);
  std::vector<double> samples;
  Store::Stats stats = prune(static_cast<double>(Clock::wallMillis()), &samples);
  EXPECT_EQ(samples.size(), 30u);
  // The measure cuts to 90 % of 100: 8 whole lines of 11 bytes (88) stay and 22 go.
  EXPECT_EQ(stats.bytes, 88);
  EXPECT_EQ(stats.droppedLines, 22);
  // Now the total is known: writes past the budget prune by themselves, counted at the next prune.
  for (int i = 0; i < 5; ++i) Store::appendNow(today, "0123456789\n");
  EXPECT_LE(fs::file_size(file(today)), 100u);
  stats = prune(static_cast<double>(Clock::wallMillis()), &samples);
  EXPECT_EQ(samples.size(), 5u);
  // The four lines those writes cut are counted only here, as is one sample for each write since
  // the previous measure.
  EXPECT_EQ(stats.droppedLines, 4);
}

TEST_F(TelemetryLocalTest, ExportsForAReportAndToDownloads) {
  std::string today = Store::utcDay(kNoon);
  std::string yesterday = Store::utcDay(kNoon - kDay);
  fs::create_directories(local());
  put(file(yesterday), line(kNoon - kDay));
  put(file(today), line(kNoon - 10, ",\"sent\":false,\"event\":\"usage_counts\"") +
                       line(kNoon - 9, ",\"sent\":true,\"event\":\"usage_counts\"") + "\n" +
                       line(kNoon - 8, ",\"sent\":false,\"event\":\"page_view\"") + "{\"event\":\"tab_presses\"}");
  put(local() + "/cli-" + yesterday + ".jsonl", "{\"cli\":1}");

  // The since-time is 06:00 of today. Yesterday's line is too old, the unsent usage_counts line is
  // held back and the blank line is dropped. The untimed line stays and gains a final newline,
  // which makes 3 lines in all, with no "cli-" file.
  auto report = exportFor(true, kNoon - kDay / 4);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->path, data + "/Telemetry/export/local-events.jsonl.gz");
  EXPECT_EQ(report->lines, 3);
  EXPECT_EQ(reports::testing::ungzip(contents(report->path)),
            line(kNoon - 9, ",\"sent\":true,\"event\":\"usage_counts\"") +
                line(kNoon - 8, ",\"sent\":false,\"event\":\"page_view\"") + "{\"event\":\"tab_presses\"}\n");
  EXPECT_EQ(report->bytes, static_cast<int64_t>(fs::file_size(report->path)));

  // The downloads copy is verbatim: every day file and the "cli-" file, each ended with a newline,
  // with unsent counters and the blank line included.
  auto user = exportFor(false, kNoon);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->path, root + "/downloads/Velto data " + today + ".jsonl");
  EXPECT_EQ(contents(user->path), contents(file(yesterday)) + contents(file(today)) + "\n{\"cli\":1}\n");
  EXPECT_EQ(user->lines, 7);
  // A name already taken gets " 2" before the extension rather than being overwritten.
  EXPECT_EQ(exportFor(false, kNoon)->path, root + "/downloads/Velto data " + today + " 2.jsonl");

  // Clearing keeps other programs' files; a report of nothing is still a valid gzip file.
  clear();
  EXPECT_TRUE(fs::exists(local() + "/cli-" + yesterday + ".jsonl"));
  // With nothing left, the export still yields a gzip file that unpacks to empty text.
  report = exportFor(true, kNoon - kDay);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->lines, 0);
  EXPECT_EQ(reports::testing::ungzip(contents(report->path)), "");
}

// isUnsentCount wants a JSON object whose "sent" is exactly false and whose "event" is a string
// naming a counter event. A numeric 0, an array, a missing field or broken JSON each make the line
// something other than an unsent count.
TEST(LocalReportLinesTest, OnlyUnsentCountersStayBehind) {
  struct Case {
    const char* line;
    bool unsent;
  } cases[] = {
      {R"({"sent":false,"event":"usage_counts"})", true},
      {R"({"sent":false,"event":"password_import","x":[1]})", true},
      {R"({"sent":true,"event":"usage_counts"})", false},
      {R"({"sent":0,"event":"usage_counts"})", false},
      {R"({"sent":false,"event":"other"})", false},
      {R"({"sent":false,"event":["usage_counts"]})", false},
      {R"({"event":"usage_counts"})", false},
      {R"([{"sent":false,"event":"usage_counts"}])", false},
      {R"({"sent":false,"event":"usage_counts")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalReportLines::isUnsentCount(c.line), c.unsent) << c.line;
  // The blank lines and the unsent perf_memory line vanish. count equals the kept lines, 2, and
  // the last line gains a newline.
  auto [kept, count] = LocalReportLines::withoutUnsentCounts("\n\na\n{\"sent\":false,\"event\":\"perf_memory\"}\nb");
  EXPECT_EQ(kept, "a\nb\n");
  EXPECT_EQ(count, 2);
  // lineTime needs the line to begin exactly with {"at": followed by digits; a leading space or a
  // non-digit gives nothing.
  EXPECT_EQ(Store::lineTime("{\"at\":12,"), 12.0);
  EXPECT_EQ(Store::lineTime("{\"at\":"), std::nullopt);
  EXPECT_EQ(Store::lineTime("{\"at\":x"), std::nullopt);
  EXPECT_EQ(Store::lineTime(" {\"at\":1"), std::nullopt);
}

}  // namespace
