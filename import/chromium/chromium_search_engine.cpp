#include "import/chromium/chromium_search_engine.h"

#include <cmath>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/value.h"
#include "import/import_result.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

using velto::Value;

namespace {
const Value* member(const Value& o, std::string_view name) { return o.isObject() ? o.find(name) : nullptr; }
std::optional<std::string> text(const Value* v) {
  if (v && v->isString()) return v->asString();
  return std::nullopt;
}
// Preferences are read whole; a profile's are far below this.
constexpr size_t kPreferencesLimit = 64 << 20;
}  // namespace

std::optional<ImportedSearchEngine> ChromiumSearchEngine::engine(const std::optional<std::string>& name,
                                                                 const std::optional<std::string>& keyword,
                                                                 const std::optional<std::string>& url,
                                                                 std::optional<int64_t> prepopulateId) {
  if (!url) return std::nullopt;
  std::string u = velto::strings::trim(*url, " \t\n\r");
  if (u.empty()) return std::nullopt;
  for (size_t at; (at = u.find("{searchTerms?}")) != std::string::npos;) u.replace(at, 14, "{searchTerms}");
  if (u.find("{searchTerms}") == std::string::npos) return std::nullopt;
  ImportedSearchEngine e;
  e.name = name ? velto::strings::trim(*name, " \t\n\r") : "";
  e.keyword = keyword ? velto::strings::trim(*keyword, " \t\n\r") : "";
  e.url = u;
  if (prepopulateId && *prepopulateId > 0) e.prepopulateId = prepopulateId;
  return e;
}

std::optional<std::string> ChromiumSearchEngine::chosenGuid(const Value& preferences) {
  const Value* provider = member(preferences, "default_search_provider");
  if (!provider || !provider->isObject()) return std::nullopt;
  for (const char* key : {"guid", "synced_guid"}) {
    if (auto t = text(member(*provider, key)); t && !velto::strings::trim(*t, " \t\n\r").empty()) return velto::strings::trim(*t, " \t\n\r");
  }
  return std::nullopt;
}

std::optional<ImportedSearchEngine> ChromiumSearchEngine::keyword(const std::string& guid, const std::string& webData) {
  std::error_code ec;
  if (!std::filesystem::exists(webData, ec)) return std::nullopt;
  SQLiteSnapshot snapshot(webData);
  if (!snapshot.tableExists("keywords")) return std::nullopt;
  std::optional<ImportedSearchEngine> found;
  snapshot.query("SELECT * FROM keywords WHERE sync_guid = ? LIMIT 1", {guid}, [&](const SQLiteSnapshot::Row& row) {
    found = engine(row.storedText("short_name"), row.storedText("keyword"), row.storedText("url"),
                   row.integer("prepopulate_id"));
    return false;
  });
  return found;
}

std::optional<ImportedSearchEngine> ChromiumSearchEngine::selectedTemplate(const Value& preferences) {
  const Value* data = member(preferences, "default_search_provider_data");
  const Value* t = data ? member(*data, "template_url_data") : nullptr;
  if (!t || !t->isObject()) return std::nullopt;
  std::optional<int64_t> id;
  if (const Value* p = member(*t, "prepopulate_id")) {
    if (p->isNumber()) {
      double d = std::trunc(p->asDouble());
      if (d > -9.2e18 && d < 9.2e18) id = static_cast<int64_t>(d);
    } else if (p->isBool()) {
      id = p->asBool() ? 1 : 0;
    } else if (p->isString()) {
      const std::string& s = p->asString();
      size_t start = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
      if (start < s.size() && s.find_first_not_of("0123456789", start) == std::string::npos) {
        errno = 0;
        long long v = std::strtoll(s.c_str(), nullptr, 10);
        if (errno != ERANGE) id = v;
      }
    }
  }
  return engine(text(member(*t, "short_name")), text(member(*t, "keyword")), text(member(*t, "url")), id);
}

std::optional<ImportedSearchEngine> ChromiumSearchEngine::read(const std::string& profile) {
  auto file = velto::files::readBounded(profile + "/Preferences", kPreferencesLimit);
  if (file.status != velto::files::ReadStatus::ok) return std::nullopt;
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed.value().isObject()) return std::nullopt;
  if (auto guid = chosenGuid(parsed.value())) {
    try {
      if (auto e = keyword(*guid, profile + "/Web Data")) return e;
    } catch (const ImportError&) {
    }
  }
  return selectedTemplate(parsed.value());
}

}  // namespace velto_import
