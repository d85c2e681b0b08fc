// A read-only view of another browser's SQLite database that never touches the source: the file
// is copied with its -wal and -journal into a private folder "velto-import-<pid>-<UUID>" under
// the temporary folder and the copy is opened (so a log left unmerged is replayed into the
// copy); a decrypted image is loaded into memory with sqlite3_deserialize and zeroed before it
// is closed. SQLiteSnapshots shares one copy per file within one import; removeLeftovers sweeps
// the folders of processes that died.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velto_import {

class SQLiteSnapshot {
 public:
  using Value = std::variant<int64_t, std::string>;

  class Row {
   public:
    // A column the query lacks reads as NULL, so readers of databases whose columns change
    // between versions ask for every column they know.
    std::optional<int64_t> integer(std::string_view column) const;
    std::optional<double> number(std::string_view column) const;
    // The first of the columns that isn't NULL.
    std::optional<int64_t> firstInteger(std::initializer_list<std::string_view> columns) const;
    // Text with malformed UTF-8 replaced by U+FFFD.
    std::optional<std::string> text(std::string_view column) const;
    // Text with its bytes as stored, for readers that check them themselves.
    std::optional<std::string> storedText(std::string_view column) const;
    std::optional<std::span<const uint8_t>> blobView(std::string_view column) const;
    std::optional<std::vector<uint8_t>> blob(int index) const;
    std::optional<std::span<const uint8_t>> blobPointer(int index) const;
    // The column's stored bytes as they are (a text is not repaired into UTF-8); nothing for a
    // NULL or a missing column. Valid until the row moves on.
    std::optional<std::span<const uint8_t>> bytes(std::string_view column) const { return blobPointer(indexOf(column)); }
    sqlite3_stmt* statement() const { return statement_; }

   private:
    friend class SQLiteSnapshot;
    int indexOf(std::string_view column) const;
    sqlite3_stmt* statement_ = nullptr;
    std::vector<std::pair<std::string, int>> columns_;
  };

  // Throws ImportError: notFound "<file> not found", unreadable "Couldn't copy <file>: ..." or
  // "Couldn't open <file>: ..."; a temporary folder that can't be made throws the system's error.
  explicit SQLiteSnapshot(const std::string& path);
  // From a database image in memory; throws unreadable "Couldn't open <name>" (and the other
  // messages of the memory open).
  static std::shared_ptr<SQLiteSnapshot> memory(std::span<const uint8_t> image, const std::string& name);
  ~SQLiteSnapshot();
  SQLiteSnapshot(const SQLiteSnapshot&) = delete;
  SQLiteSnapshot& operator=(const SQLiteSnapshot&) = delete;

  bool tableExists(const std::string& name);
  std::optional<int64_t> scalar(const std::string& sql, const std::vector<Value>& args);
  void query(const std::string& sql, const std::vector<Value>& args, const std::function<bool(const Row&)>& each);
  // Every row of a query without arguments; SQLite's message as an unreadable failure.
  void eachRow(const std::string& sql, const std::function<void(const Row&)>& each);

  sqlite3* db() const { return db_; }
  const std::optional<std::string>& tempDir() const { return tempDir_; }

  static bool isLeftover(const std::string& name, const std::string& folder,
                         std::chrono::system_clock::time_point now);
  static void removeLeftovers(const std::string& folder, std::chrono::system_clock::time_point now);
  // The user's temporary folder ($TMPDIR, else /tmp).
  static std::string temporaryFolder();

 private:
  SQLiteSnapshot() = default;
  void release();
  sqlite3* db_ = nullptr;
  std::optional<std::string> tempDir_;
};

class SQLiteSnapshots {
 public:
  std::shared_ptr<SQLiteSnapshot> snapshot(const std::string& path);

 private:
  std::map<std::string, std::shared_ptr<SQLiteSnapshot>> open_;
};


}  // namespace velto_import
