/*
 * Builds the fixed table of source-browser definitions once, on first use, and looks rows up by
 * id. Most rows come from chromiumRow, which derives the keychain service and any fallback item
 * from an account name; the others are filled field by field. A second pass after the rows are
 * built stamps the Secret Service application onto the listed ids. The file also converts the
 * family and sidebar enums to and from text, and the three listing records to and from JSON.
 * fromJSON rejects unknown family, sidebar or import-kind text.
 */
#include "import/browser_definition.h"

#include "import/json_fields.h"

namespace velto_import {

using namespace velto_import::json;
using Family = BrowserDefinition::Family;
using Sidebar = BrowserDefinition::Sidebar;
using Base = BrowserDefinition::LinuxPath::Base;

namespace {

// Both helpers return an optional so rows can pass them or kNoLinux to the same parameter; the
// path is relative to the config or home base chosen in dataDirectory.
std::optional<BrowserDefinition::LinuxPath> config(std::string path) { return BrowserDefinition::LinuxPath{Base::config, std::move(path)}; }
std::optional<BrowserDefinition::LinuxPath> home(std::string path) { return BrowserDefinition::LinuxPath{Base::home, std::move(path)}; }
constexpr std::nullopt_t kNoLinux = std::nullopt;

// A Chromium-engine row: the service is the account's "<account> Safe Storage"; a channel whose
// display name differs from the account tries its own item after the main product's.
BrowserDefinition chromiumRow(std::string id, std::string name, Family family, std::vector<std::string> bundleIds,
                              std::string dataPath, std::string account, bool rootIsProfile,
                              std::optional<Sidebar> sidebar, std::optional<BrowserDefinition::LinuxPath> linux) {
  BrowserDefinition d;
  d.id = std::move(id);
  d.family = family;
  d.bundleIds = std::move(bundleIds);
  d.dataPath = std::move(dataPath);
  // An account "A" gives the service "A Safe Storage", which is the first item keychainItems
  // returns.
  d.keychainService = account + " Safe Storage";
  d.keychainAccount = account;
  // This must run before name is moved on the next line. A channel named "A Beta" with account "A"
  // gains the fallback {"A Beta Safe Storage", "A Beta"}, tried after the main item.
  if (name != account) d.keychainFallbacks.push_back({name + " Safe Storage", name});
  d.name = std::move(name);
  d.rootIsProfile = rootIsProfile;
  d.sidebar = sidebar;
  d.linuxPath = std::move(linux);
  return d;
}

// Rows are pushed in listing order: list() walks all() in this order, so moving a row moves the
// browser in the listing.
std::vector<BrowserDefinition> makeTable() {
  const auto C = Family::chromium;
  std::vector<BrowserDefinition> t;
  t.push_back(chromiumRow("chrome", "Google Chrome", C, {"com.google.Chrome"}, "Google/Chrome", "Chrome", false,
                          std::nullopt, config("google-chrome")));
  t.push_back(chromiumRow("arc", "Arc", Family::arc, {"company.thebrowser.Browser"}, "Arc/User Data", "Arc", false,
                          Sidebar::arc, kNoLinux));
  t.push_back(chromiumRow("dia", "Dia", C, {"company.thebrowser.dia"}, "Dia/User Data", "Dia", false, std::nullopt,
                          kNoLinux));
  // This row sets no dataPath, keychain or Linux path, so dataDirectory finds nothing and both
  // keychain lists come back empty.
  BrowserDefinition safari;
  safari.id = "safari", safari.name = "Safari", safari.family = Family::safari, safari.bundleIds = {"com.apple.Safari"};
  t.push_back(safari);
  BrowserDefinition firefox;
  firefox.id = "firefox", firefox.name = "Firefox", firefox.family = Family::firefox;
  firefox.bundleIds = {"org.mozilla.firefox"}, firefox.dataPath = "Firefox", firefox.linuxPath = home(".mozilla/firefox");
  // dataDirectory uses this newer folder when it exists on disk and otherwise falls back to
  // linuxPath.
  firefox.newerLinuxPath = config("mozilla/firefox");
  t.push_back(firefox);
  BrowserDefinition zen;
  zen.id = "zen", zen.name = "Zen", zen.family = Family::firefox, zen.bundleIds = {"app.zen-browser.zen"};
  // Zen reuses the firefox family's profiles.ini reading; only the sidebar marks it for Zen space
  // discovery.
  zen.dataPath = "zen", zen.sidebar = Sidebar::zen, zen.linuxPath = home(".zen");
  t.push_back(zen);
  t.push_back(chromiumRow("edge", "Microsoft Edge", C, {"com.microsoft.edgemac"}, "Microsoft Edge", "Microsoft Edge",
                          false, std::nullopt, config("microsoft-edge")));
  t.push_back(chromiumRow("edgeBeta", "Microsoft Edge Beta", C, {"com.microsoft.edgemac.Beta"}, "Microsoft Edge Beta",
                          "Microsoft Edge", false, std::nullopt, config("microsoft-edge-beta")));
  t.push_back(chromiumRow("edgeDev", "Microsoft Edge Dev", C, {"com.microsoft.edgemac.Dev"}, "Microsoft Edge Dev",
                          "Microsoft Edge", false, std::nullopt, config("microsoft-edge-dev")));
  t.push_back(chromiumRow("edgeCanary", "Microsoft Edge Canary", C, {"com.microsoft.edgemac.Canary"},
                          "Microsoft Edge Canary", "Microsoft Edge", false, std::nullopt, kNoLinux));
  t.push_back(chromiumRow("brave", "Brave", C, {"com.brave.Browser"}, "BraveSoftware/Brave-Browser", "Brave", false,
                          std::nullopt, config("BraveSoftware/Brave-Browser")));
  t.push_back(chromiumRow("braveBeta", "Brave Beta", C, {"com.brave.Browser.beta"}, "BraveSoftware/Brave-Browser-Beta",
                          "Brave", false, std::nullopt, config("BraveSoftware/Brave-Browser-Beta")));
  t.push_back(chromiumRow("braveNightly", "Brave Nightly", C, {"com.brave.Browser.nightly"},
                          "BraveSoftware/Brave-Browser-Nightly", "Brave", false, std::nullopt,
                          config("BraveSoftware/Brave-Browser-Nightly")));
  t.push_back(chromiumRow("braveDev", "Brave Dev", C, {"com.brave.Browser.dev"}, "BraveSoftware/Brave-Browser-Dev",
                          "Brave", false, std::nullopt, config("BraveSoftware/Brave-Browser-Dev")));
  t.push_back(chromiumRow("braveOrigin", "Brave Origin", C, {"com.brave.Browser.origin"}, "BraveSoftware/Brave-Origin",
                          "Brave", false, std::nullopt, kNoLinux));
  t.push_back(chromiumRow("braveOriginBeta", "Brave Origin Beta", C, {"com.brave.Browser.origin.beta"},
                          "BraveSoftware/Brave-Origin-Beta", "Brave", false, std::nullopt, kNoLinux));
  t.push_back(chromiumRow("braveOriginNightly", "Brave Origin Nightly", C, {"com.brave.Browser.origin.nightly"},
                          "BraveSoftware/Brave-Origin-Nightly", "Brave", false, std::nullopt, kNoLinux));
  BrowserDefinition helium;
  helium.id = "helium", helium.name = "Helium", helium.family = C, helium.bundleIds = {"net.imput.helium"};
  // The service here does not follow the "<account> Safe Storage" form, so the row is built by
  // hand and has no fallback item.
  helium.dataPath = "net.imput.helium", helium.keychainService = "Helium Storage Key", helium.keychainAccount = "Helium";
  helium.linuxPath = config("net.imput.helium");
  t.push_back(helium);
  // rootIsProfile lets chromiumProfiles treat the data folder itself as a profile and also scan
  // its _side_profiles folder.
  t.push_back(chromiumRow("opera", "Opera", C, {"com.operasoftware.Opera"}, "com.operasoftware.Opera", "Opera", true,
                          std::nullopt, config("opera")));
  t.push_back(chromiumRow("operaGX", "Opera GX", C, {"com.operasoftware.OperaGX"}, "com.operasoftware.OperaGX",
                          "Opera", true, std::nullopt, kNoLinux));
  t.push_back(chromiumRow("vivaldi", "Vivaldi", C, {"com.vivaldi.Vivaldi"}, "Vivaldi", "Vivaldi", false, std::nullopt,
                          config("vivaldi")));
  t.push_back(chromiumRow("vivaldiSnapshot", "Vivaldi Snapshot", C, {"com.vivaldi.Vivaldi.snapshot"},
                          "Vivaldi Snapshot", "Vivaldi", false, std::nullopt, config("vivaldi-snapshot")));
  t.push_back(chromiumRow("island", "Island", C, {"io.island.Island", "com.island.Island"}, "Island", "Island", false,
                          std::nullopt, kNoLinux));
  t.push_back(chromiumRow("chromeBeta", "Google Chrome Beta", C, {"com.google.Chrome.beta"}, "Google/Chrome Beta",
                          "Chrome", false, std::nullopt, config("google-chrome-beta")));
  t.push_back(chromiumRow("chromeDev", "Google Chrome Dev", C, {"com.google.Chrome.dev"}, "Google/Chrome Dev",
                          "Chrome", false, std::nullopt, config("google-chrome-unstable")));
  t.push_back(chromiumRow("chromeCanary", "Google Chrome Canary", C, {"com.google.Chrome.canary"},
                          "Google/Chrome Canary", "Chrome", false, std::nullopt, config("google-chrome-canary")));
  t.push_back(chromiumRow("chromium", "Chromium", C, {"org.chromium.Chromium"}, "Chromium", "Chromium", false,
                          std::nullopt, config("chromium")));
  // The application each Linux build names its Secret Service item with: one per product, every
  // channel sharing it. Rows not listed keep no item this import knows how to find.
  const std::pair<const char*, const char*> applications[] = {
      {"chrome", "chrome"}, {"chromeBeta", "chrome"}, {"chromeDev", "chrome"}, {"chromeCanary", "chrome"},
      {"chromium", "chromium"}, {"brave", "brave"}, {"braveBeta", "brave"}, {"braveNightly", "brave"},
      {"braveDev", "brave"}};
  // Rows are matched by id, so an id listed here with no row changes nothing; rows not listed keep
  // no application and get no Linux keychain item.
  for (auto& d : t) {
    for (const auto& [id, application] : applications) {
      if (d.id == id) d.secretServiceApplication = application;
    }
  }
  return t;
}

}  // namespace

// Linux uses only the browser's own item and never the fallbacks; a missing account becomes an
// empty string, but a missing service or application gives no item.
std::vector<BrowserDefinition::KeychainItem> BrowserDefinition::linuxKeychainItems() const {
  if (!secretServiceApplication || !keychainService) return {};
  return {{*keychainService, keychainAccount.value_or(""), secretServiceApplication}};
}

// The main item comes first and the fallbacks follow in table order; no application is set, so
// these are not Secret Service items.
std::vector<BrowserDefinition::KeychainItem> BrowserDefinition::keychainItems() const {
  if (!keychainService || !keychainAccount) return {};
  std::vector<KeychainItem> items{{*keychainService, *keychainAccount}};
  items.insert(items.end(), keychainFallbacks.begin(), keychainFallbacks.end());
  return items;
}

const std::vector<BrowserDefinition>& BrowserDefinition::all() {
  // A function-local static is built once, with thread-safe initialisation, and never destroyed
  // before exit, so find can hand out pointers into it.
  static const std::vector<BrowserDefinition> table = makeTable();
  return table;
}
// Linear search over all rows; an unknown id gives nullptr.
const BrowserDefinition* BrowserDefinition::find(std::string_view id) {
  for (const auto& row : all()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}
// These dereference find's result and depend on rows with these ids being in the table.
const BrowserDefinition& BrowserDefinition::arc() { return *find("arc"); }
const BrowserDefinition& BrowserDefinition::zen() { return *find("zen"); }
const BrowserDefinition& BrowserDefinition::dia() { return *find("dia"); }

std::string_view rawText(Family f) {
  // The default branch turns arc and any other value into "arc".
  switch (f) {
    case Family::chromium: return "chromium";
    case Family::firefox: return "firefox";
    case Family::safari: return "safari";
    default: return "arc";
  }
}
// Inverts rawText by trying every family in turn; any other text gives nullopt.
std::optional<Family> familyFrom(std::string_view t) {
  for (Family f : {Family::chromium, Family::firefox, Family::safari, Family::arc}) {
    if (rawText(f) == t) return f;
  }
  return std::nullopt;
}
// Any value other than arc prints as "zen".
std::string_view rawText(Sidebar s) { return s == Sidebar::arc ? "arc" : "zen"; }
std::optional<Sidebar> sidebarFrom(std::string_view t) {
  if (t == "arc") return Sidebar::arc;
  if (t == "zen") return Sidebar::zen;
  return std::nullopt;
}

Value toJSON(const SpaceSummary& s) {
  Value::Object o;
  put(o, "id", s.id);
  put(o, "name", s.name);
  putOptional(o, "color", s.color);
  putOptional(o, "emoji", s.emoji);
  putOptional(o, "icon", s.icon);
  put(o, "pinnedCount", s.pinnedCount);
  put(o, "tabCount", s.tabCount);
  putOptional(o, "theme", s.theme);
  putOptional(o, "container", s.container);
  putOptional(o, "containerName", s.containerName);
  return Value(std::move(o));
}
Value toJSON(const BrowserProfile& p) {
  Value::Object o;
  put(o, "id", p.id);
  put(o, "name", p.name);
  put(o, "path", p.path);
  putOptional(o, "email", p.email);
  putOptional(o, "avatarPath", p.avatarPath);
  putOptional(o, "color", p.color);
  put(o, "isDefault", p.isDefault);
  Value::Array kinds;
  // Import kinds are written as their raw text, which fromJSON parses back with importKindFrom.
  for (ImportKind k : p.available) kinds.push_back(Value(std::string(rawText(k))));
  put(o, "available", Value(std::move(kinds)));
  // The key is written only when the profile has a spaces list, so a missing list and an empty
  // list stay distinct.
  if (p.spaces) put(o, "spaces", toJSON(*p.spaces));
  put(o, "tabsNeedKey", p.tabsNeedKey);
  put(o, "diaSidebar", p.diaSidebar);
  return Value(std::move(o));
}
Value toJSON(const BrowserSource& s) {
  Value::Object o;
  put(o, "id", s.id);
  put(o, "name", s.name);
  put(o, "family", std::string(rawText(s.family)));
  putOptional(o, "appPath", s.appPath);
  putOptional(o, "iconPath", s.iconPath);
  put(o, "requiresExport", s.requiresExport);
  put(o, "needsKeychain", s.needsKeychain);
  put(o, "needsFullDiskAccess", s.needsFullDiskAccess);
  putOptional(o, "keychainService", s.keychainService);
  put(o, "profiles", toJSON(s.profiles));
  // The sidebar key is written only when the source has one; fromJSON accepts it as absent.
  if (s.sidebar) put(o, "sidebar", std::string(rawText(*s.sidebar)));
  put(o, "asksAppForTabs", s.asksAppForTabs);
  return Value(std::move(o));
}

template <>
SpaceSummary fromJSON<SpaceSummary>(const Value& v) {
  object(v);
  SpaceSummary s;
  s.id = reqText(v, "id");
  s.name = reqText(v, "name");
  s.color = optText(v, "color");
  s.emoji = optText(v, "emoji");
  s.icon = optText(v, "icon");
  s.pinnedCount = reqInt(v, "pinnedCount");
  s.tabCount = reqInt(v, "tabCount");
  s.theme = optText(v, "theme");
  s.container = optInt(v, "container");
  s.containerName = optText(v, "containerName");
  return s;
}
template <>
BrowserProfile fromJSON<BrowserProfile>(const Value& v) {
  object(v);
  BrowserProfile p;
  p.id = reqText(v, "id");
  p.name = reqText(v, "name");
  p.path = reqText(v, "path");
  p.email = optText(v, "email");
  p.avatarPath = optText(v, "avatarPath");
  p.color = optText(v, "color");
  p.isDefault = reqBool(v, "isDefault");
  // Every entry must be a known import kind; a single unknown one goes to fail and is not skipped.
  for (const std::string& k : list<std::string>(required(v, "available"), "available")) {
    auto kind = importKindFrom(k);
    if (!kind) fail("'available' holds an unknown kind");
    p.available.push_back(*kind);
  }
  p.spaces = optList<SpaceSummary>(v, "spaces");
  p.tabsNeedKey = reqBool(v, "tabsNeedKey");
  p.diaSidebar = reqBool(v, "diaSidebar");
  return p;
}
template <>
BrowserSource fromJSON<BrowserSource>(const Value& v) {
  object(v);
  BrowserSource s;
  s.id = reqText(v, "id");
  s.name = reqText(v, "name");
  // familyFrom accepts exactly the texts that rawText writes, so any other family text goes to
  // fail.
  auto family = familyFrom(reqText(v, "family"));
  if (!family) fail("'family' is unknown");
  s.family = *family;
  s.appPath = optText(v, "appPath");
  s.iconPath = optText(v, "iconPath");
  s.requiresExport = reqBool(v, "requiresExport");
  s.needsKeychain = reqBool(v, "needsKeychain");
  s.needsFullDiskAccess = reqBool(v, "needsFullDiskAccess");
  s.keychainService = optText(v, "keychainService");
  s.profiles = reqList<BrowserProfile>(v, "profiles");
  // A missing sidebar leaves none, but a sidebar text that is present and unknown goes to fail.
  if (auto side = optText(v, "sidebar")) {
    s.sidebar = sidebarFrom(*side);
    if (!s.sidebar) fail("'sidebar' is unknown");
  }
  s.asksAppForTabs = reqBool(v, "asksAppForTabs");
  return s;
}

}  // namespace velto_import
