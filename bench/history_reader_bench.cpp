// The history reader over a Chromium "History" of 200,000 visits, beside the limit: a plain
// SQLite scan of the same rows with the same filter and order. The reader should stay within 2x
// of the scan (a ratio of 0.50 or more), its snapshot copy included.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_pairs.h"
#include "import/history_reader.h"

namespace {

constexpr int kRows = 200000;

// The database is built once per process by the static's initializer, and every later call returns
// the same path.
const std::string& database() {
  static const std::string path = [] {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/velto-history-bench-XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::string file = folder + "/History";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // hidden defaults to 0, so every inserted row passes the scan's hidden = 0 filter.
    sqlite3_exec(db,
                 "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER,"
                 " typed_count INTEGER, last_visit_time INTEGER, hidden INTEGER DEFAULT 0);"
                 "CREATE INDEX urls_url_index ON urls(url);",
                 nullptr, nullptr, nullptr);
    // One transaction around all the inserts keeps SQLite from committing each row on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time) VALUES (?,?,?,?,?)",
                       -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string url = "https://site" + std::to_string(i % 997) + ".example/page/" + std::to_string(i);
      std::string title = "A page title number " + std::to_string(i);
      // SQLITE_TRANSIENT makes SQLite copy the text, because url and title are destroyed at the
      // end of each loop pass.
      sqlite3_bind_text(insert, 1, url.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, 1 + i % 7);
      sqlite3_bind_int64(insert, 4, i % 3);
      // The times rise by 1000 a row from 13300000000000000, so all are positive and the DESC
      // order is the reverse of insertion.
      sqlite3_bind_int64(insert, 5, 13300000000000000 + static_cast<int64_t>(i) * 1000);
      sqlite3_step(insert);
      // Resetting lets the one prepared statement be reused, with the next row's bindings
      // replacing these.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The exit handler calls database() again, which returns the built path, and removes its whole
    // temporary folder.
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(database()).parent_path()); });
    return file;
  }();
  return path;
}

void BM_HistoryReader(benchmark::State& state) {
  const std::string& path = database();
  int64_t rows = 0;
  for (auto _ : state) {
    // Snapshots and cancellation are new in each iteration, so every timed read pays its own
    // snapshot copy.
    velto_import::SQLiteSnapshots snapshots;
    velto_import::Cancellation cancellation;
    auto read = velto_import::HistoryReader::read(path, velto_import::HistoryReader::Flavor::chromium, {},
                                                  velto_import::ImportObserver::silent(), cancellation, snapshots);
    rows += read.count;
    benchmark::DoNotOptimize(read.entries.data());
  }
  // kIsRate divides the accumulated row count by the elapsed time, giving rows per second.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_PlainSQLiteScan(benchmark::State& state) {
  const std::string& path = database();
  sqlite3* db = nullptr;
  // The connection is opened read-only and once, while the statement is prepared inside the loop,
  // so preparation is timed each iteration.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT url, title, visit_count, last_visit_time, typed_count FROM urls WHERE hidden = 0 AND "
                       "last_visit_time > 0 AND (url LIKE 'http://%' OR url LIKE 'https://%') "
                       "ORDER BY last_visit_time DESC",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      // The sum keeps all three integer column reads from being optimized away.
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 2) + sqlite3_column_int64(st, 3) + sqlite3_column_int64(st, 4));
      ++rows;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

}  // namespace

// Both benchmarks call database() before their timed loops, so building the file is never
// measured.
BENCHMARK(BM_PlainSQLiteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryReader)->Unit(benchmark::kMillisecond);

VELTO_BENCH_PAIR("history reader, 200,000 visits", "BM_HistoryReader", "BM_PlainSQLiteScan");
