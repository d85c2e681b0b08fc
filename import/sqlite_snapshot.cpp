/*
 * Opens SQLite databases for reading without touching the originals. The data is either a copy in
 * a private temporary folder or a serialized image held in memory. The constructor copies the
 * database with its -wal and -journal files and opens the copy; memory() deserializes bytes into
 * an in-memory connection and accepts it only if temporary storage also stays in memory. Queries
 * go through prepare, which binds positional arguments, and Row gives typed access by column name
 * while the statement is stepped. release wipes a memory image, closes the connection and deletes
 * the folder; removeLeftovers clears folders left by processes that have exited, and
 * SQLiteSnapshots shares one snapshot per normalised path.
 */
#include "import/sqlite_snapshot.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/secret_bytes.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "import/import_result.h"
#include "import/secret_wire.h"

namespace velto_import {

namespace fs = std::filesystem;

std::string SQLiteSnapshot::temporaryFolder() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  // With no temporary directory available, /tmp is used.
  return ec ? std::string("/tmp") : p.string();
}

namespace {
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// Copies bytes without following a link at the source's last component and without ever
// opening the source for writing.
bool copyFile(const std::string& from, const std::string& to, std::string& why) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  return true;
}
}  // namespace

SQLiteSnapshot::SQLiteSnapshot(const std::string& path) {
  std::string file = lastComponent(path);
  std::error_code ec;
  // exists reports failure through ec, so a path that can't be checked counts as missing.
  if (!fs::exists(path, ec)) throw ImportError::notFound(file + " not found");
  // A database reached through a link keeps its log and journal beside the file the link names
  // (that is where its own program writes them), so those are the ones copied.
  std::string source = path;
  // symlink_status looks at the link itself; canonical then resolves the whole chain to the real
  // file.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path target = fs::canonical(path, ec);
    if (ec) throw ImportError::notFound(file + " not found");
    source = target.string();
  }
  // The folder name carries this process's id and a fresh UUID, the form isLeftover parses later.
  std::string folder =
      (fs::path(temporaryFolder()) / ("velto-import-" + std::to_string(getpid()) + "-" + velto::uuid::forName())).string();
  // Set before the folder is created, so release removes it on any later failure.
  tempDir_ = folder;
  fs::create_directories(folder);  // throws the system's error
  ::chmod(folder.c_str(), 0700);
  std::string copy = folder + "/db.sqlite";
  std::string why;
  if (!copyFile(source, copy, why)) {
    release();
    throw ImportError::unreadable("Couldn't copy " + file + ": " + why);
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    // The log and journal copies are best effort: their failures are ignored and the main copy is
    // still opened.
    if (fs::exists(source + suffix, ec)) copyFile(source + suffix, copy + suffix, why);
  }
  // The copy is opened read-write first. On failure the handle is still closed, because
  // sqlite3_open_v2 can return one even when it fails.
  if (sqlite3_open_v2(copy.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    // The fallback opens the copy read-only as immutable, which tells SQLite the file will not
    // change.
    std::string uri = "file:" + copy + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "open failed";
      release();
      throw ImportError::unreadable("Couldn't open " + file + ": " + message);
    }
  }
  // A step on a locked database waits up to two seconds before it fails as busy.
  sqlite3_busy_timeout(db_, 2000);
}

std::shared_ptr<SQLiteSnapshot> SQLiteSnapshot::memory(std::span<const uint8_t> image, const std::string& name) {
  std::shared_ptr<SQLiteSnapshot> s(new SQLiteSnapshot());
  auto failed = [&](const std::string& suffix) { return ImportError::unreadable("Couldn't open " + name + suffix); };
  if (image.empty()) throw failed("");
  // The image is copied into SQLite's own allocator because FREEONCLOSE hands the buffer over, and
  // SQLite frees it with sqlite3_free when the connection closes.
  auto* buffer = static_cast<uint8_t*>(sqlite3_malloc64(image.size()));
  if (!buffer) throw failed("");
  std::memcpy(buffer, image.data(), image.size());
  if (sqlite3_open_v2(":memory:", &s->db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite doesn't own the buffer yet at this point, so it is wiped and freed here.
    velto::wipe(buffer, image.size());
    sqlite3_free(buffer);
    sqlite3_close(s->db_);
    s->db_ = nullptr;
    throw failed("");
  }
  // RESIZEABLE lets the in-memory database grow beyond the image's original size.
  if (sqlite3_deserialize(s->db_, "main", buffer, image.size(), image.size(),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(s->db_);
    sqlite3_close(s->db_);
    s->db_ = nullptr;
    throw failed(": " + message);
  }
  bool inMemory = sqlite3_compileoption_used("TEMP_STORE=0") == 0 &&
                  sqlite3_exec(s->db_, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (inMemory) {
    try {
      inMemory = s->scalar("PRAGMA temp_store", {}) == 2;
    } catch (const ImportError&) {
      inMemory = false;
    }
  }
  if (!inMemory) {
    s->release();
    throw ImportError::unreadable("Couldn't keep " + name + " in memory");
  }
  return s;
}

void SQLiteSnapshot::release() {
  // Only a memory snapshot has no folder. Its image is reached without copying and wiped before
  // the connection frees it.
  if (!tempDir_ && db_) {
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db_, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (image && size > 0) velto::wipe(image, static_cast<size_t>(size));
  }
  // Closing a null handle does nothing, so release can run twice: memory() releases before
  // throwing, and the destructor then calls it again.
  sqlite3_close(db_);
  db_ = nullptr;
  if (tempDir_) {
    std::error_code ec;
    fs::remove_all(*tempDir_, ec);
    tempDir_.reset();
  }
}

SQLiteSnapshot::~SQLiteSnapshot() { release(); }

namespace {
// Finalizes the statement on every exit, including a failed prepare or an error thrown while
// stepping.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

void prepare(sqlite3* db, const std::string& sql, const std::vector<SQLiteSnapshot::Value>& args, Statement& st) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) {
    throw ImportError::unreadable(db ? sqlite3_errmsg(db) : "no database");
  }
  // SQLite numbers parameters from 1, and each argument is bound either as an integer or as text.
  int index = 1;
  for (const auto& arg : args) {
    if (const int64_t* i = std::get_if<int64_t>(&arg)) {
      sqlite3_bind_int64(st.s, index, *i);
    } else {
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text before the bind returns.
      sqlite3_bind_text(st.s, index, std::get<std::string>(arg).c_str(), -1, SQLITE_TRANSIENT);
    }
    ++index;
  }
}

}  // namespace

// A linear search that returns -1 when the column isn't in the result.
int SQLiteSnapshot::Row::indexOf(std::string_view column) const {
  for (const auto& [name, index] : columns_) {
    if (name == column) return index;
  }
  return -1;
}
std::optional<int64_t> SQLiteSnapshot::Row::integer(std::string_view column) const {
  int i = indexOf(column);
  // A missing column and a NULL value both give nullopt.
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement_, i);
}
std::optional<std::string> SQLiteSnapshot::Row::text(std::string_view column) const {
  int i = indexOf(column);
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  const unsigned char* t = sqlite3_column_text(statement_, i);
  // Unlike storedText, the bytes pass through velto::utf8::lenient before they are returned.
  return velto::utf8::lenient(std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(statement_, i))));
}
std::optional<double> SQLiteSnapshot::Row::number(std::string_view column) const {
  int i = indexOf(column);
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(statement_, i);
}
std::optional<int64_t> SQLiteSnapshot::Row::firstInteger(std::initializer_list<std::string_view> columns) const {
  for (auto column : columns)
    if (auto value = integer(column)) return value;
  return std::nullopt;
}
std::optional<std::string> SQLiteSnapshot::Row::storedText(std::string_view column) const {
  int i = indexOf(column);
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  const unsigned char* t = sqlite3_column_text(statement_, i);
  // The stored bytes, returned unchanged.
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(statement_, i)));
}
std::optional<std::span<const uint8_t>> SQLiteSnapshot::Row::blobView(std::string_view column) const {
  int i = indexOf(column);
  if (i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
  const void* b = sqlite3_column_blob(statement_, i);
  // The span points into SQLite's memory and is valid only until the statement steps again or is
  // finalized.
  return std::span<const uint8_t>(static_cast<const uint8_t*>(b), static_cast<size_t>(sqlite3_column_bytes(statement_, i)));
}
std::optional<std::span<const uint8_t>> SQLiteSnapshot::Row::blobPointer(int i) const {
  if (i < 0 || i >= sqlite3_column_count(statement_) || sqlite3_column_type(statement_, i) == SQLITE_NULL)
    return std::nullopt;
  const void* b = sqlite3_column_blob(statement_, i);
  int n = sqlite3_column_bytes(statement_, i);
  // A zero-length blob can come back as a null pointer, so an empty span is returned instead of
  // nullopt, which keeps empty apart from NULL.
  if (!b || n <= 0) return std::span<const uint8_t>();
  return std::span<const uint8_t>(static_cast<const uint8_t*>(b), static_cast<size_t>(n));
}
std::optional<std::vector<uint8_t>> SQLiteSnapshot::Row::blob(int i) const {
  auto view = blobPointer(i);
  if (!view) return std::nullopt;
  // A copy that outlives the row.
  return std::vector<uint8_t>(view->begin(), view->end());
}

void SQLiteSnapshot::query(const std::string& sql, const std::vector<Value>& args,
                           const std::function<bool(const Row&)>& each) {
  Statement st;
  prepare(db_, sql, args, st);
  Row row;
  // The Row only borrows the statement, so it is valid only inside the callback.
  row.statement_ = st.s;
  int count = sqlite3_column_count(st.s);
  for (int i = 0; i < count; ++i) {
    std::string name = sqlite3_column_name(st.s, i) ? sqlite3_column_name(st.s, i) : "";
    // When two columns share a name the first keeps it: for "SELECT a.id, b.id", "id" maps to
    // index 0.
    if (row.indexOf(name) < 0) row.columns_.emplace_back(name, i);
  }
  for (;;) {
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) {
      // A callback that returns false ends the scan early without an error.
      if (!each(row)) break;
    } else if (rc == SQLITE_DONE) {
      break;
    } else {
      // Any other result from a step throws with SQLite's message.
      throw ImportError::unreadable(sqlite3_errmsg(db_));
    }
  }
}

void SQLiteSnapshot::eachRow(const std::string& sql, const std::function<void(const Row&)>& each) {
  query(sql, {}, [&](const Row& row) {
    each(row);
    return true;
  });
}

std::optional<int64_t> SQLiteSnapshot::scalar(const std::string& sql, const std::vector<Value>& args) {
  Statement st;
  prepare(db_, sql, args, st);
  int rc = sqlite3_step(st.s);
  // Only the first column of the first row is read, and no row gives nullopt.
  if (rc == SQLITE_ROW) return sqlite3_column_int64(st.s, 0);
  if (rc == SQLITE_DONE) return std::nullopt;
  throw ImportError::unreadable(sqlite3_errmsg(db_));
}

bool SQLiteSnapshot::tableExists(const std::string& name) {
  try {
    // An error of any kind, such as a damaged database, gives false instead of throwing.
    auto n = scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {name});
    return n && *n > 0;
  } catch (...) {
    return false;
  }
}

bool SQLiteSnapshot::isLeftover(const std::string& name, const std::string& folder,
                                std::chrono::system_clock::time_point now) {
  constexpr std::string_view kPrefix = "velto-import-";
  if (!std::string_view(name).starts_with(kPrefix)) return false;
  std::string rest = name.substr(kPrefix.size());
  // A name with a UUID and no process id is judged by age: it is removed once its modification
  // time is more than an hour before now.
  if (velto::uuid::isUUID(rest)) {
    struct stat st;
    if (::lstat((folder + "/" + name).c_str(), &st) != 0) return false;
    auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    return now - modified > std::chrono::seconds(3600);
  }
  size_t dash = rest.find('-');
  // The pid part must be non-empty and followed by a UUID: "velto-import-123-<uuid>" splits at the
  // first dash after the prefix into 123 and the UUID.
  if (dash == std::string::npos || dash == 0 || dash + 1 >= rest.size()) return false;
  if (!velto::uuid::isUUID(std::string_view(rest).substr(dash + 1))) return false;
  int32_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // The digits must fill the whole pid part, be positive and not be this process's id.
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0 || pid == getpid()) return false;
  // The folder is removed only when signal 0 reports no such process; EPERM means the process
  // exists under another user, so the folder stays.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void SQLiteSnapshot::removeLeftovers(const std::string& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::vector<std::string> names;
  // Names are collected before anything is removed, so the directory isn't changed under the
  // iterator; a listing error stops the scan without a report.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) {
    if (isLeftover(name, folder, now)) fs::remove_all(fs::path(folder) / name, ec);
  }
}

std::shared_ptr<SQLiteSnapshot> SQLiteSnapshots::snapshot(const std::string& path) {
  // The key is lexical only: "a/../b.db" and "b.db" share a snapshot, but a link and its target do
  // not.
  std::string key = fs::absolute(path).lexically_normal().string();
  auto it = open_.find(key);
  if (it != open_.end()) return it->second;
  // The snapshot is made once and returned again for later calls on the same path.
  auto made = std::make_shared<SQLiteSnapshot>(path);
  open_.emplace(key, made);
  return made;
}

}  // namespace velto_import
