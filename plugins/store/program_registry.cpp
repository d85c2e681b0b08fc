/*
 * Parses the registry document all or nothing into program claims and legacy installs, reads which
 * programs a plugin.json claims, and picks the legacy install a built-in plug-in may adopt. A
 * legacy install is accepted only under the one fixed root, only for a program claimed by the same
 * owner, and only once per program.
 */
#include "plugins/store/program_registry.h"

#include "base/json.h"

namespace plugins {

namespace {
constexpr std::string_view kKnownLegacyRoot = "Library/Application Support/Velto/CLI";

// A number's integer value, fraction cut off; true counts as 1.
std::optional<long long> integerValue(const velto::Value* v) {
  if (!v) return std::nullopt;
  if (v->isInt()) return v->asInt();
  if (v->isDouble()) {
    double d = v->asDouble();
    if (!(d > -9e18 && d < 9e18)) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v->isBool()) return v->asBool() ? 1 : 0;
  return std::nullopt;
}
}  // namespace

bool isPluginName(std::string_view name) {
  // For example "a-1" passes, while "-a", "A", "a_b" and a 41-character name fail.
  if (name.empty() || name.size() > 40) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0);
    if (!ok) return false;
  }
  return true;
}

bool ProgramRegistry::isComponent(std::string_view text) {
  return !text.empty() && text.size() <= 64 && text != "." && text != ".." &&
         text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

bool ProgramRegistry::isKnownRoot(std::string_view text) {
  // Only the one constant root is accepted; the loop below also checks each of its slash-separated
  // parts with isComponent.
  if (text != kKnownLegacyRoot) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    // For the last part slash is npos and substr takes the rest; otherwise the length is slash -
    // start, so the root splits into "Library", "Application Support", "Velto" and "CLI".
    if (!isComponent(text.substr(start, slash == std::string_view::npos ? slash : slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<ProgramRegistry> ProgramRegistry::parse(const velto::Value* value, const std::string& home) {
  if (!value || !value->isObject()) return std::nullopt;
  auto version = integerValue(value->find("version"));
  // A version written as 1.0 or as true also passes, since integerValue turns both into 1.
  if (!version || *version != 1) return std::nullopt;
  const velto::Value* claims = value->find("claims");
  if (!claims || !claims->isObject()) return std::nullopt;
  ProgramRegistry registry;
  // Keys and values must both be plug-in names; one bad member rejects the whole document.
  for (const auto& member : claims->asObject()) {
    if (!member.second.isString() || !isPluginName(member.first) || !isPluginName(member.second.asString()))
      return std::nullopt;
    registry.claims[member.first] = member.second.asString();
  }
  if (const velto::Value* installs = value->find("legacyInstalls")) {
    if (!installs->isArray()) return std::nullopt;
    for (const velto::Value& element : installs->asArray()) {
      if (!element.isObject()) return std::nullopt;
      std::string fields[4];
      const char* keys[4] = {"owner", "program", "root", "current"};
      for (int i = 0; i < 4; i++) {
        const velto::Value* f = element.find(keys[i]);
        if (!f || !f->isString()) return std::nullopt;
        fields[i] = f->asString();
      }
      // fields holds owner, program, root and current in that order; the program must be claimed,
      // and claimed by this same owner.
      auto claim = registry.claims.find(fields[1]);
      if (claim == registry.claims.end() || claim->second != fields[0]) return std::nullopt;
      if (!isKnownRoot(fields[2]) || !isComponent(fields[3])) return std::nullopt;
      // A second install for an already accepted program rejects the document.
      for (const auto& accepted : registry.legacyInstalls)
        if (accepted.program == fields[1]) return std::nullopt;
      // The caller's home becomes base and the fixed root becomes relative.
      registry.legacyInstalls.push_back({fields[0], fields[1], home, fields[2], fields[3]});
    }
  }
  return registry;
}

std::vector<std::string> ProgramRegistry::claimedPrograms(std::string_view manifest) {
  auto parsed = velto::parseJSON(manifest);
  if (!parsed || !parsed->isObject()) return {};
  const velto::Value* programs = nullptr;
  const velto::Value* contributes = parsed->find("contributes");
  // contributes.programs is used whenever present, even if it is not an array, in which case the
  // result is empty; the top-level programs is read only without it.
  if (contributes && contributes->isObject() && contributes->find("programs")) programs = contributes->find("programs");
  else programs = parsed->find("programs");
  if (!programs || !programs->isArray()) return {};
  // Any non-object element empties the whole result.
  for (const velto::Value& element : programs->asArray())
    if (!element.isObject()) return {};
  std::vector<std::string> names;
  for (const velto::Value& element : programs->asArray()) {
    const velto::Value* claim = element.find("claim");
    bool claimed = false;
    if (claim && claim->isBool()) claimed = claim->asBool();
    else if (claim && claim->isNumber()) claimed = claim->asDouble() == 1;
    const velto::Value* name = element.find("name");
    if (claimed && name && name->isString()) names.push_back(name->asString());
  }
  return names;
}

velto::Value ProgramRegistry::jsonValue() const {
  velto::Value::Object claimed;
  for (const auto& [program, owner] : claims) claimed.set(program, velto::Value(owner));
  velto::Value::Array owners;
  // The UI gets only the owners, one per install in parse order, so an owner with two installs
  // appears twice.
  for (const auto& install : legacyInstalls) owners.emplace_back(install.owner);
  velto::Value::Object out;
  out.set("claims", velto::Value(std::move(claimed)));
  out.set("failClosed", velto::Value(failClosed));
  out.set("legacyOwners", velto::Value(std::move(owners)));
  return velto::Value(std::move(out));
}

std::optional<LegacyInstall> ProgramRegistry::adoption(const std::string& plugin, const std::vector<std::string>& programs,
                                                       bool builtIn) const {
  // Nothing is adopted for a plug-in that is not built in, or when the registry is fail-closed.
  if (!builtIn || failClosed) return std::nullopt;
  // The first install owned by this plug-in whose program is among the given ones is returned.
  for (const auto& install : legacyInstalls) {
    if (install.owner != plugin) continue;
    for (const auto& program : programs)
      if (program == install.program) return install;
  }
  return std::nullopt;
}

std::vector<LegacyInstall> ProgramRegistry::rerooted(const std::vector<LegacyInstall>& installs,
                                                     const std::optional<std::string>& folder) {
  // A missing, empty or relative folder gives no installs; otherwise each install keeps owner,
  // program and current but takes the folder as base with an empty relative.
  if (!folder || folder->empty() || (*folder)[0] != '/') return {};
  std::vector<LegacyInstall> out;
  for (const auto& i : installs) out.push_back({i.owner, i.program, *folder, "", i.current});
  return out;
}

}  // namespace plugins
