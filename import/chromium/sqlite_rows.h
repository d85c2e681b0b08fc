// Rows of a snapshot read by column name, for the Chromium readers whose databases change their
// columns between versions: a column the schema lacks reads as NULL. Include from .cpp files only.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "import/import_result.h"
#include "import/sqlite_snapshot.h"

namespace velto_import::sqlite_rows {

using ByteView = std::span<const uint8_t>;

// Column positions by name; a column the schema lacks reads as NULL.
struct Columns {
  explicit Columns(sqlite3_stmt* statement) : statement_(statement) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) names_.emplace_back(sqlite3_column_name(statement, i));
  }
  int index(std::string_view name) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  bool isNull(std::string_view name) const {
    int i = index(name);
    return i < 0 || sqlite3_column_type(statement_, i) == SQLITE_NULL;
  }
  std::optional<int64_t> integer(std::string_view name) const {
    if (isNull(name)) return std::nullopt;
    return sqlite3_column_int64(statement_, index(name));
  }
  std::optional<std::string> text(std::string_view name) const {
    if (isNull(name)) return std::nullopt;
    int i = index(name);
    const unsigned char* t = sqlite3_column_text(statement_, i);
    return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(statement_, i)));
  }
  std::optional<ByteView> blob(std::string_view name) const {
    if (isNull(name)) return std::nullopt;
    int i = index(name);
    const void* b = sqlite3_column_blob(statement_, i);
    size_t n = static_cast<size_t>(sqlite3_column_bytes(statement_, i));
    return ByteView(static_cast<const uint8_t*>(b), n);
  }
  std::optional<int64_t> firstInteger(std::initializer_list<std::string_view> names) const {
    for (auto n : names) {
      if (auto v = integer(n)) return v;
    }
    return std::nullopt;
  }

 private:
  sqlite3_stmt* statement_;
  std::vector<std::string> names_;
};

// Steps through the rows of `sql`, calling `each` with the row's columns; SQLite's message as an
// unreadable failure when it can't.
template <typename Each>
void eachRow(SQLiteSnapshot& snapshot, const std::string& sql, Each&& each) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(snapshot.db(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(snapshot.db());
    sqlite3_finalize(statement);
    throw ImportError::unreadable(message);
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(statement, sqlite3_finalize);
  Columns columns(statement);
  for (;;) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) throw ImportError::unreadable(sqlite3_errmsg(snapshot.db()));
    each(columns);
  }
}

inline bool hasTable(SQLiteSnapshot& snapshot, const std::string& name) {
  try {
    auto n = snapshot.scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {std::string(name)});
    return n && *n > 0;
  } catch (const ImportError&) {
    return false;
  }
}

}  // namespace velto_import::sqlite_rows
