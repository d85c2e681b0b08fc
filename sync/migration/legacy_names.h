// The product's former identity and every old name of a stored item beside its new one: the
// constant tables the migration from the former name reads. Built once, never changed; safe to
// read from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LegacyName {

inline constexpr const char* appName = "Quarrimel";
inline constexpr const char* appFileName = "Quarrimel.app";
inline constexpr const char* bundleId = "com.quarrimel.browser";
inline constexpr const char* syncMagic = "QMS1";
inline constexpr const char* syncSalt = "vevovezoz-tamp/k9";
inline constexpr const char* syncFolderName = "Quarrimel Sync";

}  // namespace LegacyName

namespace Renamed {

using Pair = std::pair<std::string, std::string>;

// Keychain accessibility: the one class the tables name. Only the system keychain reads it.
enum class Accessible { afterFirstUnlockThisDeviceOnly };

// One keychain service to carry across: with `account`, only that account, renamed; without,
// every account of the old service under its own name.
struct KeychainItem {
  std::string oldService;
  std::string newService;
  std::optional<Pair> account;  // (old, new)
  std::function<std::string(const std::string& account)> label;
  std::optional<Accessible> accessible;
  bool critical = false;
};

const std::vector<KeychainItem>& keychain();
const KeychainItem& safeStorage();
const KeychainItem& connectedAccounts();
const KeychainItem& syncKey();

// Relative to the data folder; a "*" component stands for any one name.
const std::vector<Pair>& paths();
// Applied to the keys of every JSON object the document rewriter visits.
const std::map<std::string, std::string>& jsonKeys();
// URL prefixes; the first that matches wins.
const std::vector<Pair>& urls();
const std::map<std::string, std::string>& defaultsKeys();
const std::vector<Pair>& defaultsKeyPrefixes();
const std::vector<Pair>& menuTitleWords();

}  // namespace Renamed

namespace LegacyMigration {

// The former names and the tables (less the keychain items' labels, accessibility and critical
// flags) as one indented JSON document with sorted keys; the same tables give the same bytes.
std::string namesJSON();

}  // namespace LegacyMigration
