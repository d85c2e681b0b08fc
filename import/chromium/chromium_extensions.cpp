#include "import/chromium/chromium_extensions.h"

#include <algorithm>
#include <map>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "import/json_fields.h"

namespace velto_import {

using velto::Value;

namespace {
// Preference files and manifests are read whole; real ones are far below this.
constexpr size_t kFileLimit = 64 << 20;
const std::set<std::string> kNotOffered = {"cjpalhdlnbpafiamejdnhcphjbkeiagm", "ddkjiahejlhfcafbddmgiahcphecmpfh"};
const std::set<int64_t> kComponent = {5, 10}, kUnpacked = {4, 8}, kPolicy = {7, 9}, kExternal = {2, 3, 6};
constexpr int64_t kDisabledByUser = 1, kUnsupportedManifest = 8388608;

const Value* member(const Value* o, std::string_view name) { return o && o->isObject() ? o->find(name) : nullptr; }
std::optional<int64_t> jsonInt(const Value* v) {
  if (v && v->isInt()) return v->asInt();
  return std::nullopt;
}
std::optional<Value> readJSON(const std::string& path) {
  auto file = velto::files::readBounded(path, kFileLimit);
  if (file.status != velto::files::ReadStatus::ok) return std::nullopt;
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::ObjectOrArray);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}
struct Manifest {
  std::optional<Value> manifest;
  std::optional<std::string> folder;
};
Manifest manifestOf(const Value& settings, const std::string& profile, bool unpacked) {
  Manifest m;
  if (const Value* embedded = member(&settings, "manifest"); embedded && embedded->isObject()) m.manifest = *embedded;
  const Value* path = member(&settings, "path");
  if (!path || !path->isString()) return m;
  const std::string& p = path->asString();
  if (p.find("..") != std::string::npos) return m;
  if (p.starts_with("/")) {
    if (!unpacked) return m;
    m.folder = p;
  } else {
    m.folder = profile + "/Extensions/" + p;
  }
  if (!m.manifest) {
    if (auto read = readJSON(*m.folder + "/manifest.json"); read && read->isObject()) m.manifest = std::move(*read);
  }
  return m;
}

std::optional<std::string> skipOf(std::optional<int64_t> location, const Value& settings, const Value* manifest,
                                  const std::set<int64_t>& reasons) {
  if (!location) return "notWebStore";
  if (kUnpacked.count(*location)) return "unpacked";
  if (kPolicy.count(*location)) return "policy";
  if (kExternal.count(*location)) return "external";
  if (*location != 1) return "notWebStore";
  const Value* store = member(&settings, "from_webstore");
  if (!store || !store->isBool() || !store->asBool()) return "notWebStore";
  if (jsonInt(member(manifest, "manifest_version")) == std::optional<int64_t>(2)) return "manifestV2";
  if (reasons.count(kUnsupportedManifest)) return "manifestV2";
  return std::nullopt;
}
}  // namespace

Value toJSON(const ImportedExtension& e) {
  Value::Object o;
  json::put(o, "id", e.id);
  json::put(o, "name", e.name);
  json::put(o, "webStoreUrl", e.webStoreUrl);
  json::put(o, "enabled", e.enabled);
  json::putOptional(o, "pinnedIndex", e.pinnedIndex);
  json::putOptional(o, "skip", e.skip);
  return Value(std::move(o));
}

std::set<int64_t> ChromiumExtensions::disableReasons(const Value& settings) {
  std::set<int64_t> reasons;
  const Value* given = member(&settings, "disable_reasons");
  if (given && given->isArray()) {
    for (const auto& r : given->asArray()) {
      if (r.isInt()) reasons.insert(r.asInt());
    }
    return reasons;
  }
  if (auto bits = jsonInt(given); bits && *bits != 0) {
    for (int k = 0; k <= 30; ++k) {
      if (*bits & (int64_t{1} << k)) reasons.insert(int64_t{1} << k);
    }
    return reasons;
  }
  if (jsonInt(member(&settings, "state")) == std::optional<int64_t>(0)) reasons.insert(kDisabledByUser);
  return reasons;
}

std::optional<std::string> ChromiumExtensions::name(const Value* manifest, const std::optional<std::string>& folder) {
  const Value* n = member(manifest, "name");
  if (!n || !n->isString()) return std::nullopt;
  std::string text = n->asString();
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return std::nullopt;
  text = text.substr(a, text.find_last_not_of(" \t") - a + 1);
  if (!text.starts_with("__MSG_") || !text.ends_with("__")) return text;
  std::string key = text.size() >= 8 ? velto::strings::lowerASCII(text.substr(6, text.size() - 8)) : "";
  const Value* locale = member(manifest, "default_locale");
  if (!folder || !locale || !locale->isString()) return std::nullopt;
  // The locale names a folder: one that would lead out of the extension's is not followed.
  const std::string& l = locale->asString();
  if (l.find('/') != std::string::npos || l.find("..") != std::string::npos) return std::nullopt;
  auto messages = readJSON(*folder + "/_locales/" + l + "/messages.json");
  if (!messages || !messages->isObject()) return std::nullopt;
  for (const auto& [k, v] : messages->asObject()) {
    if (velto::strings::lowerASCII(k) != key) continue;
    const Value* m = member(&v, "message");
    if (m && m->isString() && !m->asString().empty()) return m->asString();
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<ImportedExtension> ChromiumExtensions::list(const std::string& profile) {
  std::vector<std::string> pinned;
  std::vector<std::pair<std::string, Value>> settings;
  auto find = [&](const std::string& id) {
    return std::find_if(settings.begin(), settings.end(), [&](const auto& e) { return e.first == id; });
  };
  for (const char* file : {"/Preferences", "/Secure Preferences"}) {
    auto prefs = readJSON(profile + file);
    if (!prefs || !prefs->isObject()) continue;
    const Value* extensions = member(&*prefs, "extensions");
    if (!extensions || !extensions->isObject()) continue;
    if (const Value* p = member(extensions, "pinned_extensions"); p && p->isArray() &&
        std::all_of(p->asArray().begin(), p->asArray().end(), [](const Value& v) { return v.isString(); })) {
      pinned.clear();
      for (const auto& v : p->asArray()) pinned.push_back(v.asString());
    }
    const Value* s = member(extensions, "settings");
    if (!s || !s->isObject()) continue;
    for (const auto& [id, value] : s->asObject()) {
      auto it = find(id);
      if (it == settings.end()) {
        settings.emplace_back(id, value);
      } else if (it->second.isObject() && value.isObject()) {
        for (const auto& [k, v] : value.asObject()) it->second.asObject()[k] = v;
      } else {
        it->second = value;
      }
    }
  }
  std::vector<ImportedExtension> out;
  for (const auto& [id, value] : settings) {
    if (id.size() != 32 || id.find_first_not_of("abcdefghijklmnop") != std::string::npos) continue;
    if (kNotOffered.count(id) || !value.isObject()) continue;
    auto location = jsonInt(member(&value, "location"));
    if (location && kComponent.count(*location)) continue;
    Manifest m = manifestOf(value, profile, location && kUnpacked.count(*location));
    const Value* manifest = m.manifest ? &*m.manifest : nullptr;
    if (member(manifest, "theme") || member(manifest, "app")) continue;
    auto reasons = disableReasons(value);
    ImportedExtension e;
    e.id = id;
    e.name = name(manifest, m.folder).value_or(id);
    e.webStoreUrl = std::string(kStoreDetailPrefix) + id;
    e.enabled = !reasons.count(kDisabledByUser);
    if (auto at = std::find(pinned.begin(), pinned.end(), id); at != pinned.end()) e.pinnedIndex = at - pinned.begin();
    e.skip = skipOf(location, value, manifest, reasons);
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const ImportedExtension& a, const ImportedExtension& b) {
    return velto::strings::lowerASCII(a.name) < velto::strings::lowerASCII(b.name);
  });
  return out;
}

}  // namespace velto_import
