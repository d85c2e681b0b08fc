#include "import/firefox/firefox_session.h"

#include <lz4.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/json.h"
#include "base/value.h"
#include "import/import_result.h"

namespace velto_import {

namespace fs = std::filesystem;
using velto::Value;

namespace {
constexpr uint32_t kLargestSize = 0x3FFFFFFF;

const Value* member(const Value& o, std::string_view name) { return o.isObject() ? o.find(name) : nullptr; }
bool isInteger(const Value* v) {
  return v && v->isNumber() && std::floor(v->asDouble()) == v->asDouble() && std::abs(v->asDouble()) < 9.0e18;
}
std::optional<std::string> text(const Value* v) {
  if (v && v->isString()) return v->asString();
  return std::nullopt;
}
std::optional<bool> boolean(const Value* v) {
  if (v && v->isBool()) return v->asBool();
  return std::nullopt;
}
// An array of objects, or nothing: one element of another kind spoils the whole array.
const Value::Array* objects(const Value* v) {
  if (!v || !v->isArray()) return nullptr;
  for (const auto& e : v->asArray()) {
    if (!e.isObject()) return nullptr;
  }
  return &v->asArray();
}
}  // namespace

std::optional<std::string> Firefox::sessionFile(const std::string& profile) {
  std::optional<std::string> chosen;
  fs::file_time_type chosenTime;
  for (const std::string& candidate :
       {profile + "/sessionstore-backups/recovery.jsonlz4", profile + "/sessionstore.jsonlz4",
        profile + "/sessionstore-backups/previous.jsonlz4"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)) || ec) continue;
    auto t = fs::last_write_time(candidate, ec);
    if (ec) t = fs::file_time_type::min();
    if (!chosen || t > chosenTime) chosen = candidate, chosenTime = t;
  }
  return chosen;
}

std::vector<uint8_t> Firefox::decompressMozLz4(const std::vector<uint8_t>& bytes) {
  static const uint8_t kMagic[8] = {'m', 'o', 'z', 'L', 'z', '4', '0', 0};
  if (bytes.size() <= 12 || std::memcmp(bytes.data(), kMagic, 8) != 0) throw ImportError::unreadable("Not a mozlz4 file");
  uint32_t size = static_cast<uint32_t>(bytes[8]) | static_cast<uint32_t>(bytes[9]) << 8 |
                  static_cast<uint32_t>(bytes[10]) << 16 | static_cast<uint32_t>(bytes[11]) << 24;
  size_t packed = bytes.size() - 12;
  // An LZ4 block unpacks to at most 255 bytes per byte it holds (a run-length byte adds 255), so
  // a size past that is a lie; refusing it keeps a tiny file from claiming a gigabyte.
  if (size == 0 || size > kLargestSize || size > static_cast<uint64_t>(packed) * 255 + 255)
    throw ImportError::unreadable("Bad mozlz4 size");
  std::vector<uint8_t> out(size);
  if (packed > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) throw ImportError::unreadable("Couldn't decompress the session store");
  // The safe decoder never writes past the buffer: a block that would unpack to more than the
  // declared size fails as one that unpacks to less.
  int written = LZ4_decompress_safe(reinterpret_cast<const char*>(bytes.data() + 12), reinterpret_cast<char*>(out.data()),
                                    static_cast<int>(packed), static_cast<int>(size));
  if (written < 0 || static_cast<uint32_t>(written) != size)
    throw ImportError::unreadable("Couldn't decompress the session store");
  return out;
}

int64_t Firefox::entryIndex(const Value* index, int64_t count) {
  int64_t i = isInteger(index) ? static_cast<int64_t>(index->asDouble()) : count;
  if (i < 1) i = 1;
  if (i > count) i = count;
  return i - 1;
}

OpenTabs Firefox::session(const std::vector<uint8_t>& json) {
  auto none = [] { return ImportError::unreadable("Session store has no windows"); };
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()),
                                 velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed.value().isObject()) throw none();
  const Value::Array* windows = objects(member(parsed.value(), "windows"));
  if (!windows) throw none();
  OpenTabs open;
  for (size_t w = 0; w < windows->size(); ++w) {
    const Value& window = (*windows)[w];
    const Value* selectedValue = member(window, "selected");
    int64_t selected = 0;
    if (isInteger(selectedValue)) selected = std::max<int64_t>(static_cast<int64_t>(selectedValue->asDouble()), 0) - 1;
    if (const Value::Array* tabs = objects(member(window, "tabs"))) {
      for (size_t t = 0; t < tabs->size(); ++t) {
        const Value& tab = (*tabs)[t];
        if (boolean(member(tab, "hidden")).value_or(false)) continue;
        const Value::Array* entries = objects(member(tab, "entries"));
        if (!entries || entries->empty()) continue;
        const Value& entry = (*entries)[static_cast<size_t>(
            entryIndex(member(tab, "index"), static_cast<int64_t>(entries->size())))];
        auto url = text(member(entry, "url"));
        if (!url || url->empty()) continue;
        ImportedTab imported;
        imported.url = *url;
        imported.title = text(member(entry, "title")).value_or("");
        imported.pinned = boolean(member(tab, "pinned")).value_or(false);
        imported.groupId = text(member(tab, "groupId"));
        imported.windowIndex = static_cast<int64_t>(w);
        imported.active = static_cast<int64_t>(t) == selected;
        if (const Value* last = member(tab, "lastAccessed"); last && last->isNumber()) imported.lastActive = last->asDouble();
        open.tabs.push_back(std::move(imported));
      }
    }
    if (const Value::Array* groups = objects(member(window, "groups"))) {
      for (const auto& group : *groups) {
        auto id = text(member(group, "id"));
        if (!id) continue;
        open.groups.push_back({*id, text(member(group, "name")).value_or(""), text(member(group, "color")).value_or("grey"),
                               boolean(member(group, "collapsed")).value_or(false)});
      }
    }
  }
  return open;
}

}  // namespace velto_import
