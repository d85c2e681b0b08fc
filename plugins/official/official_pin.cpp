/*
 * Parses and checks the pin list of official plug-ins, and checks unpacked manifests against a
 * parsed entry. parse refuses the whole list on any broken rule: the document version, the element
 * count, each element's name, version, release address, reserved programs, artifact, legacy
 * install and trusted digests, and reservations shared across elements. An element with no
 * artifact for this build's platform is skipped before its reservations are recorded, so its name
 * and programs stay free for later elements. registryDocument turns the accepted entries into the
 * claims document the program registry reads.
 */
#include "plugins/official/official_pin.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/url.h"
#include "plugins/store/program_registry.h"

namespace plugins {

namespace {

// Largest plugins array parse accepts; 17 elements refuse the list.
constexpr size_t kMostPlugins = 16;
// Largest count for each trusted list, counted before repeats collapse, so 256 entries pass and
// 257 refuse.
constexpr size_t kMostTrusted = 256;

// Advances at over a run of digits, reading at most one past most, and is true only for 1 to most
// digits. With most 4, "1234" passes, while "01234" stops after five digits and fails; at is left
// after the digits read either way.
bool digitsRun(std::string_view text, size_t& at, size_t most) {
  size_t start = at;
  while (at < text.size() && at - start < most + 1 && text[at] >= '0' && text[at] <= '9') at++;
  return at > start && at - start <= most;
}

// Reads an optional array of texts; false when present but not an array of texts.
bool textList(const velto::Value* v, std::vector<std::string>& out) {
  if (!v) return true;
  if (!v->isArray()) return false;
  // Texts are appended as they are read, so out may hold some when false comes back; parse then
  // drops the whole list anyway.
  for (const velto::Value& e : v->asArray()) {
    if (!e.isString()) return false;
    out.push_back(e.asString());
  }
  return true;
}

// Parses the whole manifest on each call. Text that isn't a JSON object, a missing key and a
// non-string value all give nothing, which never equals a pinned name or version.
std::optional<std::string> manifestKey(std::string_view manifest, std::string_view key) {
  auto parsed = velto::parseJSON(manifest);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const velto::Value* v = parsed->find(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->asString();
}

}  // namespace

// Chosen at compile time from the target architecture; any architecture not listed gets
// "linux-other".
std::string_view OfficialPin::platformKey() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-arm64";
#elif defined(__i386__)
  return "linux-x86";
#elif defined(__arm__)
  return "linux-arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-other";
#endif
}

// Only 64 lower-case hex digits pass, so an upper-case digest or one of 63 digits is refused.
bool OfficialPin::isSHA(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Accepts three dot-separated runs of 1 to 4 digits, optionally followed by "-", 1 to 16
// lower-case letters, "." and 1 to 4 digits. "12.0.4-beta.2" passes; "1.2.3-rc" fails for want of
// the dot and number, and "1.2.3\n" fails because the character after the core isn't "-".
bool OfficialPin::isVersion(std::string_view text) {
  size_t at = 0;
  for (int i = 0; i < 3; i++) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      at++;
    }
    if (!digitsRun(text, at, 4)) return false;
  }
  if (at == text.size()) return true;
  if (text[at] != '-') return false;
  at++;
  size_t letters = at;
  while (at < text.size() && text[at] >= 'a' && text[at] <= 'z') at++;
  if (at == letters || at - letters > 16) return false;
  if (at >= text.size() || text[at] != '.') return false;
  at++;
  if (!digitsRun(text, at, 4)) return false;
  return at == text.size();
}

std::optional<OfficialPin> OfficialPin::parse(const velto::Value* value) {
  if (!value || !value->isObject()) return std::nullopt;
  const velto::Value* version = value->find("version");
  if (!version || !version->isNumber()) return std::nullopt;
  double v = version->asDouble();
  // Only the integer part is compared, so version 1 passes and 2 refuses the list.
  if (!(std::trunc(v) == 1)) return std::nullopt;
  const velto::Value* list = value->find("plugins");
  // Size and element type are checked for the whole array before any entry is built, so a number
  // anywhere in it refuses everything.
  if (!list || !list->isArray() || list->asArray().size() > kMostPlugins) return std::nullopt;
  for (const velto::Value& element : list->asArray())
    if (!element.isObject()) return std::nullopt;

  OfficialPin pin;
  // Programs reserved by earlier accepted elements; a program reserved by two elements refuses the
  // list.
  std::set<std::string> reserved;
  for (const velto::Value& element : list->asArray()) {
    OfficialPinEntry entry;
    const velto::Value* name = element.find("name");
    // Duplicate names are looked up among accepted entries only, so a skipped element's name
    // doesn't count.
    if (!name || !name->isString() || !isPluginName(name->asString()) || pin.entry(name->asString())) return std::nullopt;
    entry.name = name->asString();
    const velto::Value* ver = element.find("version");
    if (!ver || !ver->isString() || !isVersion(ver->asString())) return std::nullopt;
    entry.version = ver->asString();
    const velto::Value* release = element.find("release");
    if (!release || !release->isString()) return std::nullopt;
    // reservedPrograms may be absent; each one must be a plug-in name and appear once within the
    // element.
    if (!textList(element.find("reservedPrograms"), entry.reservedPrograms)) return std::nullopt;
    for (size_t i = 0; i < entry.reservedPrograms.size(); i++) {
      if (!isPluginName(entry.reservedPrograms[i])) return std::nullopt;
      for (size_t j = 0; j < i; j++)
        if (entry.reservedPrograms[j] == entry.reservedPrograms[i]) return std::nullopt;
    }
    // An element without an artifact for this platform is left out, not an error.
    const velto::Value* artifacts = element.find("artifacts");
    // The element is skipped only when the platform artifact, its file or its sha256 text is
    // missing; one present but malformed refuses the list.
    const velto::Value* mine = artifacts && artifacts->isObject() ? artifacts->find(platformKey()) : nullptr;
    const velto::Value* file = mine && mine->isObject() ? mine->find("file") : nullptr;
    const velto::Value* sha = mine && mine->isObject() ? mine->find("sha256") : nullptr;
    if (!file || !file->isString() || !sha || !sha->isString()) continue;
    if (!isSHA(sha->asString()) || !ProgramRegistry::isComponent(file->asString())) return std::nullopt;
    entry.sha256 = sha->asString();
    std::string address = release->asString() + "/" + file->asString();
    if (address.compare(0, 6, "https:") != 0) return std::nullopt;  // the scheme exactly as written
    auto url = velto::url::parse(address);
    // The address must also parse as https with a non-empty host.
    if (!url || url->scheme != "https" || url->host.empty()) return std::nullopt;
    entry.url = address;
    // Checked only after the skip, so a skipped element reserves nothing.
    for (const std::string& program : entry.reservedPrograms)
      if (reserved.count(program)) return std::nullopt;
    reserved.insert(entry.reservedPrograms.begin(), entry.reservedPrograms.end());
    // legacyInstall needs program, root and current as texts; the program must be one this element
    // reserves, root a known root and current a single component.
    if (const velto::Value* legacy = element.find("legacyInstall")) {
      if (!legacy->isObject()) return std::nullopt;
      std::string fields[3];
      const char* keys[3] = {"program", "root", "current"};
      for (int i = 0; i < 3; i++) {
        const velto::Value* f = legacy->find(keys[i]);
        if (!f || !f->isString()) return std::nullopt;
        fields[i] = f->asString();
      }
      if (std::find(entry.reservedPrograms.begin(), entry.reservedPrograms.end(), fields[0]) ==
              entry.reservedPrograms.end() ||
          !ProgramRegistry::isKnownRoot(fields[1]) || !ProgramRegistry::isComponent(fields[2]))
        return std::nullopt;
      entry.legacyInstall = OfficialLegacyInstall{fields[0], fields[1], fields[2]};
    }
    // Either trusted list may be absent; every digest must pass isSHA, and repeats collapse in the
    // sets.
    if (const velto::Value* trusted = element.find("trusted")) {
      if (!trusted->isObject()) return std::nullopt;
      std::vector<std::string> artifactsList, bundled;
      if (!textList(trusted->find("artifacts"), artifactsList) || !textList(trusted->find("bundledDigests"), bundled))
        return std::nullopt;
      for (const auto& d : artifactsList)
        if (!isSHA(d)) return std::nullopt;
      for (const auto& d : bundled)
        if (!isSHA(d)) return std::nullopt;
      if (artifactsList.size() > kMostTrusted || bundled.size() > kMostTrusted) return std::nullopt;
      entry.trustedArtifacts.insert(artifactsList.begin(), artifactsList.end());
      entry.bundledDigests.insert(bundled.begin(), bundled.end());
    }
    pin.entries.push_back(std::move(entry));
  }
  return pin;
}

// Linear search in list order, returning a copy of the first entry with that name.
std::optional<OfficialPinEntry> OfficialPin::entry(std::string_view name) const {
  for (const auto& e : entries)
    if (e.name == name) return e;
  return std::nullopt;
}

std::optional<std::string> OfficialPin::manifestName(std::string_view manifest) { return manifestKey(manifest, "name"); }
std::optional<std::string> OfficialPin::manifestVersion(std::string_view manifest) {
  return manifestKey(manifest, "version");
}

// Checks run in order and report the first failure: name, then version, then each claimed program
// in turn against this entry's reservations.
std::optional<std::string> OfficialPin::refusal(std::string_view manifest, const OfficialPinEntry& entry) {
  if (manifestName(manifest) != entry.name) return "its plugin.json isn't the " + entry.name + " plugin";
  if (manifestVersion(manifest) != entry.version)
    return "its plugin.json isn't version " + entry.version + ", the one this Velto pins";
  for (const std::string& program : ProgramRegistry::claimedPrograms(manifest))
    if (std::find(entry.reservedPrograms.begin(), entry.reservedPrograms.end(), program) == entry.reservedPrograms.end())
      return "it claims " + program + ", which this Velto doesn't reserve for it";
  return std::nullopt;
}

// Each reserved program maps to its entry's name; parse keeps reservations unique across entries,
// so no claim overwrites another. legacyInstalls holds one object for each entry that has one, in
// entry order, with that entry as owner.
velto::Value OfficialPin::registryDocument() const {
  velto::Value::Object claims;
  velto::Value::Array installs;
  for (const auto& e : entries) {
    for (const auto& p : e.reservedPrograms) claims.set(p, velto::Value(e.name));
    if (e.legacyInstall) {
      velto::Value::Object i;
      i.set("owner", velto::Value(e.name));
      i.set("program", velto::Value(e.legacyInstall->program));
      i.set("root", velto::Value(e.legacyInstall->root));
      i.set("current", velto::Value(e.legacyInstall->current));
      installs.push_back(velto::Value(std::move(i)));
    }
  }
  velto::Value::Object doc;
  doc.set("version", velto::Value(1));
  doc.set("claims", velto::Value(std::move(claims)));
  doc.set("legacyInstalls", velto::Value(std::move(installs)));
  return velto::Value(std::move(doc));
}

}  // namespace plugins
