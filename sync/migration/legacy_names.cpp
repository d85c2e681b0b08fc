/*
 * Defines the rename tables declared in the header and turns them into one JSON document. Each
 * accessor builds its vector or map once, as a function-local static, and hands every caller a
 * reference to that one constant copy. safeStorage, connectedAccounts and syncKey read keychain()
 * by position, so the order of its entries is part of what they return. namesJSON walks every
 * table through the helpers pairs (an ordered list becomes an array of two-element arrays) and
 * object (a map becomes a JSON object), and nests the results under fixed top-level keys.
 */
#include "sync/migration/legacy_names.h"

#include "base/json.h"

namespace Renamed {

const std::vector<KeychainItem>& keychain() {
  // Fields run oldService, newService, account, label, accessible, critical. Only the first entry
  // names an account pair and only it is critical. Only the third sets an accessibility class. The
  // second entry has no account, so its label is built per account: "mail" gets the new name, a
  // colon and "mail". The other two labels ignore the account and return a fixed text.
  static const std::vector<KeychainItem> items = {
      {"Quarrimel Safe Storage", "Velto Safe Storage", Pair{"Quarrimel", "Velto"},
       [](const std::string&) { return std::string("Velto Safe Storage"); }, std::nullopt, true},
      {"Quarrimel Connected Accounts", "Velto Connected Accounts", std::nullopt,
       [](const std::string& account) { return "Velto: " + account; }, std::nullopt, false},
      {"Quarrimel Sync Key", "Velto Sync Key", std::nullopt,
       [](const std::string&) { return std::string("Velto Sync Key"); }, Accessible::afterFirstUnlockThisDeviceOnly,
       false},
  };
  return items;
}

// These three read fixed positions 0, 1 and 2 of keychain(), so inserting or reordering entries
// there changes what each returns.
const KeychainItem& safeStorage() { return keychain()[0]; }
const KeychainItem& connectedAccounts() { return keychain()[1]; }
const KeychainItem& syncKey() { return keychain()[2]; }

// The third entry's "*" component lets one row cover every profile folder, such as both Default
// and Work in the test fixture.
const std::vector<Pair>& paths() {
  static const std::vector<Pair> table = {
      {"Chromium/QuarrimelPictureInPicture.plist", "Chromium/VeltoPictureInPicture.plist"},
      {"Chromium/NativeMessagingHosts/.quarrimel-managed.json", "Chromium/NativeMessagingHosts/.velto-managed.json"},
      {"Chromium/*/Quarrimel Favicons", "Chromium/*/Velto Favicons"},
  };
  return table;
}

// A std::map, so lookups are by exact key and iteration runs in key order, whatever order the rows
// are written in.
const std::map<std::string, std::string>& jsonKeys() {
  static const std::map<std::string, std::string> table = {
      {"openLinksInSmallKelo", "openLinksInRiredoVelto"},
      {"smallKeloSize", "riredoVeltoSize"},
      {"newSmallKelo", "newRiredoVelto"},
      {"toggleOpenLinksInSmallKelo", "toggleOpenLinksInRiredoVelto"},
      {"qm_sync_key", "vc_sync_key"},
  };
  return table;
}

// Order matters here because the first prefix that matches wins. The longer path-specific prefixes
// sit before the bare-scheme prefix. If that prefix came first, a URL under the old kelo path
// would keep "kelo" after its scheme instead of taking the new path.
const std::vector<Pair>& urls() {
  static const std::vector<Pair> table = {
      {"quarrimel://kelo", "velto://game"},
      {"chrome://kelo", "chrome://game"},
      {"quarrimel://", "velto://"},
  };
  return table;
}

const std::map<std::string, std::string>& defaultsKeys() {
  static const std::map<std::string, std::string> table = {
      {"QMAppIcon", "VCAppIcon"},
      {"QMPictureInPictureKeepOnTop", "VCPictureInPictureKeepOnTop"},
      {"QMPictureInPictureZoom", "VCPictureInPictureZoom"},
      {"QMUpdateFeedURL", "VCUpdateFeedURL"},
  };
  return table;
}

// Unlike defaultsKeys, these are prefixes. A key with a name after the old window-frame text, such
// as the fixture's "... Main" key, still starts with a row here.
const std::vector<Pair>& defaultsKeyPrefixes() {
  static const std::vector<Pair> table = {{"NSWindow Frame Quarrimel", "NSWindow Frame Velto"}};
  return table;
}

// A vector rather than a map, so the two-word phrase stays ahead of the single old word for
// whatever consumer walks it in order.
const std::vector<Pair>& menuTitleWords() {
  static const std::vector<Pair> table = {{"Small Kelo", "Riredo Velto"}, {"Quarrimel", "Velto"}};
  return table;
}

}  // namespace Renamed

namespace LegacyMigration {
namespace {

// Keeps the table's order: each row becomes a two-element array [from, to], so the document can
// hold duplicate or order-sensitive entries.
velto::Value pairs(const std::vector<Renamed::Pair>& table) {
  velto::Value::Array out;
  for (const auto& [from, to] : table) out.push_back(velto::Value::array({velto::Value(from), velto::Value(to)}));
  return velto::Value(std::move(out));
}

// Order is irrelevant here because namesJSON writes with sorted keys. A later set of the same key
// would replace the earlier one, but a std::map source has no duplicates.
velto::Value object(const std::map<std::string, std::string>& table) {
  velto::Value::Object out;
  for (const auto& [from, to] : table) out.set(from, velto::Value(to));
  return velto::Value(std::move(out));
}

}  // namespace

std::string namesJSON() {
  velto::Value::Array keychain;
  for (const auto& item : Renamed::keychain()) {
    velto::Value::Object entry{{"oldService", velto::Value(item.oldService)},
                               {"newService", velto::Value(item.newService)}};
    // Without an account pair, neither account key is written at all, rather than written as null.
    if (item.account) {
      entry.set("oldAccount", velto::Value(item.account->first));
      entry.set("newAccount", velto::Value(item.account->second));
    }
    keychain.push_back(velto::Value(std::move(entry)));
  }
  velto::Value::Object names{{"bundleId", velto::Value(LegacyName::bundleId)},
                             {"appFileName", velto::Value(LegacyName::appFileName)},
                             {"appName", velto::Value(LegacyName::appName)},
                             {"keychain", velto::Value(std::move(keychain))},
                             {"paths", pairs(Renamed::paths())},
                             {"jsonKeys", object(Renamed::jsonKeys())},
                             {"urls", pairs(Renamed::urls())},
                             {"defaultsKeys", object(Renamed::defaultsKeys())},
                             {"defaultsKeyPrefixes", pairs(Renamed::defaultsKeyPrefixes())},
                             {"menuTitleWords", pairs(Renamed::menuTitleWords())}};
  // Sorted keys make the bytes depend only on the tables, not on the order entries were set into
  // each Object.
  return velto::JSONText(velto::Value(std::move(names)), {.sortedKeys = true, .pretty = true});
}

}  // namespace LegacyMigration
