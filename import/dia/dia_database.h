// Dia's encrypted "tabs.db" and its write-ahead log made into one plain database image in memory:
// both files read under a size limit (the main file again if it changed meanwhile), the log's
// committed frames applied, every page's tag checked before it is decrypted, and the header marked
// so that SQLite expects no log. Nothing is written to disk.
//
// Dia derives the page key with a salt key and a label of its own, which aren't ours to ship:
// they are settings of the build (VELTO_DIA_SALT_KEY, VELTO_DIA_LABEL_PREFIX,
// VELTO_DIA_LABEL_SUFFIX) with no default, and without them Dia's data can't be opened.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/secret_bytes.h"

namespace velto_import {

namespace DiaDatabase {
constexpr size_t kPageSize = 4096;
constexpr int64_t kLimit = 268435456;

struct Settings {
  std::vector<uint8_t> saltKey;  // 32 bytes
  std::string labelPrefix;       // 8 characters
  std::string labelSuffix;       // 5 characters, the first a slash
};
// The build's settings; none when the build has no complete, well-formed set.
const std::optional<Settings>& settings();

struct FileState {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};
struct FileRead {
  std::vector<uint8_t> bytes;
  FileState state;
};
using Pages = std::map<uint32_t, std::span<const uint8_t>>;

velto::SecretBytes key(std::span<const uint8_t> rootKey, const std::string& label, const Settings& settings);
std::optional<velto::SecretBytes> hmacKey(std::span<const uint8_t> key, std::span<const uint8_t> salt);
// None when the file doesn't exist; unreadable "Couldn't read <name>: ..." or "<name> is too large".
std::optional<FileRead> read(const std::string& path, int64_t limit);
bool unchanged(const std::string& path, const FileRead& earlier);
// The main file's and the log's bytes, the main file read again when it changed meanwhile.
std::pair<std::vector<uint8_t>, std::optional<std::vector<uint8_t>>> snapshot(const std::string& path, int64_t limit,
                                                                                const std::function<void()>& betweenReads);
// Applies the log's committed frames to `pages`; answers the page count after them.
int64_t fold(std::span<const uint8_t> log, Pages& pages, int64_t count);
std::optional<velto::SecretBytes> decryptPage(std::span<const uint8_t> page, uint32_t number, std::span<const uint8_t> key,
                                              std::span<const uint8_t> hmacKey);
bool isSQLiteHeader(std::span<const uint8_t> page);
// The plain image; ImportError as the failures say.
velto::SecretBytes decrypt(const std::string& path, std::span<const uint8_t> key, int64_t limit,
                           const std::function<void()>& betweenReads = {});
}  // namespace DiaDatabase

namespace DiaDatabase::testing {
// Settings a test makes its own database with, in place of the build's (none: the build's again).
void setSettings(std::optional<Settings> settings);
}  // namespace DiaDatabase::testing

}  // namespace velto_import
