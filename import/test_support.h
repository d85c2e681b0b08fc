// Fixtures for the import tests: a scratch folder that goes away, and small SQLite databases.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velto_import::testing {

// A unique folder under /tmp, made by mkdtemp and removed with everything in it when the object is
// destroyed.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/velto-import-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code form keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // An empty relative path gives the scratch folder itself.
  std::string path(const std::string& relative = "") const { return relative.empty() ? path_ : path_ + "/" + relative; }
  std::string write(const std::string& relative, const std::string& contents) const {
    std::string p = path(relative);
    // Missing parent folders are made first, so a nested relative path can be written in one call.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // Binary mode writes the bytes as given, with no newline translation.
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }

 private:
  std::string path_;
};

// Reads a whole file as raw bytes, so tests can compare files exactly.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs SQL on a database file (made when missing); the handle stays open while `keepOpen`.
inline sqlite3* database(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  // On failure the handle is closed and SQLite's message, or "?" when there is none, is thrown as
  // std::runtime_error.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  // The caller owns the open handle and must pass it to sqlite3_close.
  return db;
}
// Makes or updates the file and closes it at once, leaving no handle open.
inline void makeDatabase(const std::string& path, const std::string& sql) { sqlite3_close(database(path, sql)); }

// Two history table schemas that differ in table and column names: urls with typed_count and
// last_visit_time, moz_places with typed and last_visit_date.
constexpr const char* kChromiumHistorySchema =
    "CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER, typed_count INTEGER,"
    " last_visit_time INTEGER, hidden INTEGER DEFAULT 0);";
constexpr const char* kFirefoxPlacesSchema =
    "CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT, title TEXT, visit_count INTEGER, typed INTEGER,"
    " last_visit_date INTEGER, hidden INTEGER DEFAULT 0);";

}  // namespace velto_import::testing
