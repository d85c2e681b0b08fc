/*
 * Tests the history reader against small databases built on the fly. They cover row conversion for
 * both flavours, limits, start instants, progress events, streaming in chunks, cancellation
 * timing, and unreadable or missing files. Recorder captures what the reader reports, so tests can
 * compare exact sequences of progress events and chunk sizes.
 */
#include "import/history_reader.h"

#include <gtest/gtest.h>

#include "import/test_support.h"

namespace velto_import {
namespace {

using testing::Scratch;

// Collects each progress event and the size of each streamed chunk; the observer's lambdas capture
// this, so the Recorder must outlive the read.
struct Recorder {
  std::vector<ImportProgress> progress;
  std::vector<size_t> chunks;
  // When stream is false the history callback is null, so the reader keeps entries even if
  // streamHistory is set.
  ImportObserver observer(int64_t chunk, bool stream) {
    return ImportObserver(
        chunk, [this](const ImportProgress& p) { progress.push_back(p); },
        stream ? std::function<void(const std::vector<HistoryEntry>&)>(
                     [this](const std::vector<HistoryEntry>& c) { chunks.push_back(c.size()); })
               : nullptr);
  }
};

// Row i has the URL ending in i and the time newest − i, so row 0 is newest and each later row is
// one microsecond older; every row has two visits and one typed visit.
std::string chromeRows(int n, int64_t newest = 13300000000000000) {
  std::string sql = testing::kChromiumHistorySchema;
  sql += "BEGIN;";
  for (int i = 0; i < n; ++i) {
    sql += "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time) VALUES ('https://e.example/" +
           std::to_string(i) + "', 't', 2, 1, " + std::to_string(newest - i) + ");";
  }
  return sql + "COMMIT;";
}

// Each call gets its own snapshot set, so no snapshot is shared between reads.
HistoryReader::Read read(const std::string& path, HistoryReader::Flavor flavor, ImportOptions options,
                         const ImportObserver& observer, const Cancellation& cancellation = Cancellation()) {
  SQLiteSnapshots snapshots;
  return HistoryReader::read(path, flavor, options, observer, cancellation, snapshots);
}

TEST(HistoryReader, ConvertsChromiumAndFirefoxRows) {
  Scratch s;
  // Alongside the upper-case HTTP row, the ftp row is rejected by its scheme and the hidden row by
  // the filter.
  testing::makeDatabase(s.path("History"), std::string(testing::kChromiumHistorySchema) +
      "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time) VALUES"
      " ('HTTP://Caps.example/', NULL, 0, NULL, 13300000000000000),"
      " ('ftp://x/', 'f', 1, 0, 13300000000000001),"
      " ('https://hidden/', 'h', 1, 0, 13300000000000002);"
      "UPDATE urls SET hidden = 1 WHERE url = 'https://hidden/';");
  {
    // The title is bound as a lone 0xE9 byte, which is not valid UTF-8, and a visit time of 1
    // makes it the oldest row.
    sqlite3* db = testing::database(s.path("History"), "");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES ('https://bad/', ?, 1, 1)",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "caf\xE9", 4, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  auto chrome = read(s.path("History"), HistoryReader::Flavor::chromium, {}, ImportObserver::silent());
  ASSERT_EQ(chrome.entries.size(), 2u);
  EXPECT_EQ(chrome.entries[1].title, "caf\xEF\xBF\xBD");  // the oldest; its malformed byte replaced
  // The null title gives an empty string, 0 visits become 1, the null typed count stays unset, and
  // 13300000000000000 minus the 1601 offset, divided by 1000, gives 1655526400000 ms.
  EXPECT_EQ(chrome.entries[0], (HistoryEntry{"HTTP://Caps.example/", "", 1, 1655526400000.0, std::nullopt}));

  testing::makeDatabase(s.path("places.sqlite"), std::string(testing::kFirefoxPlacesSchema) +
      "INSERT INTO moz_places(url, title, visit_count, typed, last_visit_date) VALUES"
      " ('https://a/', 'A', 3, 1, 1700000000000000), ('https://unvisited/', 'U', 0, 0, 1700000000000001),"
      " ('https://never/', 'N', 1, 0, NULL);");
  // The Firefox read drops the row with no visits and the row with no visit date.
  auto firefox = read(s.path("places.sqlite"), HistoryReader::Flavor::firefox, {}, ImportObserver::silent());
  ASSERT_EQ(firefox.entries.size(), 1u);
  // Firefox times already count from 1970, so 1700000000000000 µs is only divided by 1000.
  EXPECT_EQ(firefox.entries[0], (HistoryEntry{"https://a/", "A", 3, 1700000000000.0, 1}));
}

TEST(HistoryReader, LimitSinceAndProgress) {
  Scratch s;
  testing::makeDatabase(s.path("History"), chromeRows(10));
  Recorder r;
  ImportOptions limited;
  limited.historyLimit = 3;
  auto three = read(s.path("History"), HistoryReader::Flavor::chromium, limited, r.observer(1000, false));
  ASSERT_EQ(three.count, 3);
  EXPECT_EQ(three.entries[0].url, "https://e.example/0");  // newest first
  // With chunks of 1000 and only 3 entries, no progress event comes between start and end.
  ASSERT_EQ(r.progress.size(), 2u);
  // The start total is the count of 10 cut down to the limit of 3.
  EXPECT_EQ(r.progress[0], (ImportProgress{ImportKind::history, ImportProgress::Phase::start, 0, 3}));
  EXPECT_EQ(r.progress[1], (ImportProgress{ImportKind::history, ImportProgress::Phase::end, 3, 3}));

  // A limit of 0 or less takes nothing, and says so from the start.
  for (int64_t none : {0, -1}) {
    Recorder nothing;
    ImportOptions zero;
    // −1 is clamped to 0, so neither case reads a row.
    zero.historyLimit = none;
    auto empty = read(s.path("History"), HistoryReader::Flavor::chromium, zero, nothing.observer(1000, false));
    EXPECT_EQ(empty.count, 0) << none;
    EXPECT_TRUE(empty.entries.empty()) << none;
    ASSERT_EQ(nothing.progress.size(), 2u);
    EXPECT_EQ(nothing.progress[0], (ImportProgress{ImportKind::history, ImportProgress::Phase::start, 0, 0}));
  }

  ImportOptions since;
  since.historySince = 1655526400000.0 - 0.004;  // the 5 newest are at most 4 microseconds older
  // Converted to Chromium microseconds, the bound is 13299999999999996, so the ≥ filter keeps rows
  // 0 to 4.
  EXPECT_EQ(read(s.path("History"), HistoryReader::Flavor::chromium, since, ImportObserver::silent()).count, 5);
  ImportOptions huge;
  huge.historySince = 1e300;
  // 1e300 ms can't be a 64-bit microsecond count, so the read refuses before querying.
  EXPECT_THROW(read(s.path("History"), HistoryReader::Flavor::chromium, huge, ImportObserver::silent()), ImportError);
}

TEST(HistoryReader, StreamsInChunks) {
  Scratch s;
  testing::makeDatabase(s.path("History"), chromeRows(5));
  Recorder r;
  ImportOptions stream;
  stream.streamHistory = true;
  // Chunks of 2 over 5 rows give two full chunks, then the remainder after the loop.
  auto result = read(s.path("History"), HistoryReader::Flavor::chromium, stream, r.observer(2, true));
  EXPECT_TRUE(result.entries.empty());
  EXPECT_EQ(result.count, 5);
  EXPECT_EQ(r.chunks, (std::vector<size_t>{2, 2, 1}));
  ASSERT_EQ(r.progress.size(), 4u);  // start, after two chunks, end
  // The third event is the one sent after the second full chunk.
  EXPECT_EQ(r.progress[2].processed, 4);

  Recorder kept;
  testing::makeDatabase(s.path("Big"), chromeRows(2500));
  // Kept rather than streamed, so progress comes every 1000 entries, then the end at 2500.
  read(s.path("Big"), HistoryReader::Flavor::chromium, {}, kept.observer(1000, false));
  std::vector<int64_t> processed;
  for (const auto& p : kept.progress) processed.push_back(p.processed);
  EXPECT_EQ(processed, (std::vector<int64_t>{0, 1000, 2000, 2500}));
}

TEST(HistoryReader, NoticesCancellationAtTheNextStepOf256) {
  Scratch s;
  testing::makeDatabase(s.path("History"), chromeRows(1000));
  Cancellation cancellation;
  size_t delivered = 0;
  ImportOptions stream;
  stream.streamHistory = true;
  ImportObserver observer(
      100, [](const ImportProgress&) {},
      [&](const std::vector<HistoryEntry>& chunk) {
        delivered += chunk.size();
        // Checks run at 0, 256 and 512 accepted entries; the cancel comes after 256, so the check
        // at 512 throws.
        if (delivered == 300) cancellation.cancel();
      });
  EXPECT_THROW(read(s.path("History"), HistoryReader::Flavor::chromium, stream, observer, cancellation), ImportError);
  EXPECT_EQ(delivered, 500u);  // seen at 512: the chunks up to 500 went out
}

TEST(HistoryReader, MissingTableTruncatedAndMissingFile) {
  Scratch s;
  testing::makeDatabase(s.path("Whole"), chromeRows(2000));
  std::string whole = testing::readAll(s.path("Whole"));
  // Half a database file makes the read throw.
  s.write("Truncated", whole.substr(0, whole.size() / 2));
  EXPECT_THROW(read(s.path("Truncated"), HistoryReader::Flavor::chromium, {}, ImportObserver::silent()), ImportError);
  // A database without the urls table gives the Chromium-specific message.
  testing::makeDatabase(s.path("History"), "CREATE TABLE other(v);");
  try {
    read(s.path("History"), HistoryReader::Flavor::chromium, {}, ImportObserver::silent());
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "History has no urls table");
  }
  try {
    // No places.sqlite was ever written here, so the error case is notFound.
    read(s.path("places.sqlite"), HistoryReader::Flavor::firefox, {}, ImportObserver::silent());
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::notFound);
  }
}

}  // namespace
}  // namespace velto_import
