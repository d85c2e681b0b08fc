/*
 * Reads visited pages from a snapshot of a Chromium or Firefox history database and turns them
 * into HistoryEntry values. read builds one WHERE filter and runs it twice: once as a count that
 * sets the progress total, and once ordered newest first while stepping the statement directly.
 * Rows with no URL or a scheme other than http(s) are skipped, and times are converted to
 * milliseconds since 1970. Accepted entries either build up in the result or go to the observer in
 * chunks. A read that finishes reports the accepted count as both processed and total.
 */
#include "import/history_reader.h"

#include "base/utf8.h"
#include "import/secret_wire.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace velto_import::HistoryReader {

namespace {
// Microseconds between the 1601 and 1970 epochs: Chromium counts its times from 1601 and Firefox
// from 1970, so only Chromium values are shifted.
constexpr int64_t k1601To1970Micros = 11644473600000000;

// The instant (ms since 1970) as the source's microseconds; refused when it can't be one.
int64_t sinceMicros(double since, Flavor flavor) {
  // For example, 1655526400000 ms becomes 1655526400000000 µs, which is 13300000000000000 for
  // Chromium once the offset is added.
  double micros = since * 1000.0;
  double offset = flavor == Flavor::chromium ? static_cast<double>(k1601To1970Micros) : 0.0;
  // The check is done on doubles before the cast, with bounds just inside the int64 range, because
  // casting an out-of-range double to an integer is undefined; 1e300 ms is refused here.
  if (!std::isfinite(micros) || micros + offset >= 9.2e18 || micros + offset <= -9.2e18)
    throw ImportError::unreadable("The history start date is out of range");
  return static_cast<int64_t>(micros) + (flavor == Flavor::chromium ? k1601To1970Micros : 0);
}

bool schemeIsWeb(const unsigned char* url, int size) {
  std::string_view text(reinterpret_cast<const char*>(url), static_cast<size_t>(size));
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = text.substr(0, colon);
  auto lowerIs = [&](std::string_view word) {
    if (scheme.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = scheme[i];
      if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != word[i]) return false;
    }
    return true;
  };
  return lowerIs("http") || lowerIs("https");
}
}  // namespace

Read read(const std::string& path, Flavor flavor, const ImportOptions& options, const ImportObserver& observer,
          const Cancellation& cancellation, SQLiteSnapshots& snapshots) {
  auto snapshot = snapshots.snapshot(path);
  const bool firefox = flavor == Flavor::firefox;
  const std::string table = firefox ? "moz_places" : "urls";
  // The missing table is named in terms of each flavour's own file.
  if (!snapshot->tableExists(table))
    throw ImportError::unreadable(firefox ? "places.sqlite has no moz_places table" : "History has no urls table");

  // Hidden rows, unvisited rows and rows without a visit time are left out in SQL, where the LIKE
  // patterns also narrow the rows to web URLs.
  std::string filter = firefox ? "hidden = 0 AND visit_count > 0 AND last_visit_date IS NOT NULL AND "
                                 "(url LIKE 'http://%' OR url LIKE 'https://%')"
                               : "hidden = 0 AND last_visit_time > 0 AND (url LIKE 'http://%' OR url LIKE 'https://%')";
  std::vector<SQLiteSnapshot::Value> args;
  if (options.historySince) {
    filter += firefox ? " AND last_visit_date >= ?" : " AND last_visit_time >= ?";
    // The bound is the only parameter, so the bind below fills it at position 1.
    args.emplace_back(sinceMicros(*options.historySince, flavor));
  }
  std::string query = firefox ? "SELECT url, title, visit_count, last_visit_date, typed FROM moz_places WHERE " +
                                    filter + " ORDER BY last_visit_date DESC"
                              : "SELECT url, title, visit_count, last_visit_time, typed_count FROM urls WHERE " +
                                    filter + " ORDER BY last_visit_time DESC";
  // The same rows counted without their order: the same number, without a second sort.
  std::optional<int64_t> expected =
      snapshot->scalar(std::string("SELECT count(*) FROM ") + (firefox ? "moz_places" : "urls") + " WHERE " + filter, args);
  // Without a limit the total is the count, or unknown when the count query gives nothing.
  std::optional<int64_t> total = expected;
  // A limit of 0 or less takes nothing: no row is read at all.
  std::optional<int64_t> limit = options.historyLimit;
  if (limit && *limit < 0) limit = 0;
  // For example, 10 matching rows with a limit of 3 give a total of 3; a limit with no count gives
  // the limit itself.
  if (limit) total = expected ? std::min(*expected, *limit) : *limit;

  observer.progress({ImportKind::history, ImportProgress::Phase::start, 0, total});
  // Streaming needs both the option and a history callback; with either missing, entries are kept
  // in the result.
  const bool streaming = options.streamHistory && observer.history;
  // A chunk size below 1 is treated as 1, which also keeps the modulo below from dividing by zero.
  const int64_t chunkSize = observer.chunkSize < 1 ? 1 : observer.chunkSize;
  Read result;
  // The reservation is capped at 1 << 22 entries, so a huge count can't cause one oversized
  // allocation up front.
  if (!streaming && total && *total > 0) result.entries.reserve(static_cast<size_t>(std::min<int64_t>(*total, 1 << 22)));
  std::vector<HistoryEntry> chunk;
  int64_t count = 0;

  // Straight over the statement: the row callback of a snapshot query would look up columns by
  // name for every row, and this loop is the hot path of a large import.
  sqlite3* db = snapshot->db();
  sqlite3_stmt* st = nullptr;
  // The message is copied before finalizing, and finalizing a null statement does nothing.
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    throw ImportError::unreadable(message);
  }
  // Finalizes the statement on every exit, including the throws from cancellation and from step
  // errors.
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{st};
  if (!args.empty()) sqlite3_bind_int64(st, 1, std::get<int64_t>(args[0]));

  // With a limit, stepping stops once that many entries are accepted, so rows past the limit are
  // never read.
  while (!limit || count < *limit) {
    // Polled whenever the accepted count is a multiple of 256, including before the first step;
    // skipped rows don't advance the count.
    if (count % 256 == 0) cancellation.check();
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw ImportError::unreadable(sqlite3_errmsg(db));
    // Null and non-web URLs are skipped and don't count toward the limit.
    if (sqlite3_column_type(st, 0) == SQLITE_NULL) continue;
    const unsigned char* url = sqlite3_column_text(st, 0);
    int urlSize = sqlite3_column_bytes(st, 0);
    if (!schemeIsWeb(url, urlSize)) continue;
    HistoryEntry entry;
    // Another program's bytes: malformed UTF-8 becomes U+FFFD, so one bad title can't make the
    // whole result unwritable as JSON.
    auto text = [](const unsigned char* t, int n, std::string& into) {
      auto size = static_cast<size_t>(n);
      into = velto::utf8::lenient(std::string_view(reinterpret_cast<const char*>(t), size));
    };
    text(url, urlSize, entry.url);
    if (sqlite3_column_type(st, 1) != SQLITE_NULL) text(sqlite3_column_text(st, 1), sqlite3_column_bytes(st, 1), entry.title);
    int64_t visits = sqlite3_column_int64(st, 2);
    // A visit count below 1 is stored as 1.
    entry.visits = visits < 1 ? 1 : visits;
    int64_t raw = sqlite3_column_int64(st, 3);
    // Times below 1 mean no time and give 0; Chromium times are moved to the 1970 epoch, then
    // microseconds become milliseconds, so 13300000000000000 gives 1655526400000.
    entry.lastVisit = raw < 1 ? 0.0
                              : static_cast<double>(firefox ? raw : raw - k1601To1970Micros) / 1000.0;
    if (sqlite3_column_type(st, 4) != SQLITE_NULL) entry.typedCount = sqlite3_column_int64(st, 4);
    ++count;
    if (streaming) {
      chunk.push_back(std::move(entry));
      // A full chunk is sent, emptied and then reported; for example, 5 entries in chunks of 2 go
      // out as 2, 2 and a final 1.
      if (static_cast<int64_t>(chunk.size()) == chunkSize) {
        observer.history(chunk);
        chunk.clear();
        observer.progress({ImportKind::history, ImportProgress::Phase::progress, count, total});
      }
    } else {
      result.entries.push_back(std::move(entry));
      // Kept entries report progress after every chunkSize of them, for example at 1000 and 2000
      // of 2500.
      if (count % chunkSize == 0)
        observer.progress({ImportKind::history, ImportProgress::Phase::progress, count, total});
    }
  }
  // The last partial chunk is delivered before the end event.
  if (streaming && !chunk.empty()) observer.history(chunk);
  // The end event reports the accepted count as its total too, replacing the earlier estimate.
  observer.progress({ImportKind::history, ImportProgress::Phase::end, count, count});
  result.count = count;
  return result;
}

}  // namespace velto_import::HistoryReader
