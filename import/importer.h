// The one object through which the module reads another browser's profile: it keeps the keys
// that unlock a browser's protected data until they are forgotten, and runs one import, kind by
// kind in a fixed order, turning each kind's failure into a warning so the others still arrive,
// reporting progress and honouring cancellation between kinds.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "import/browser_discovery.h"
#include "import/chromium/chromium_crypto.h"
#include "import/import_result.h"

namespace velto_import {

class Importer {
 public:
  // Reads one keychain item; fails with ImportError.
  using SecretReader = std::function<velto::SecretBytes(const BrowserDefinition::KeychainItem& item)>;

  explicit Importer(BrowserDiscovery discovery) : discovery_(std::move(discovery)) {}

  // The basic store's password that Linux profiles seal "v10" values with.
  void setBasicStorePassword(std::string password) { basicStorePassword_ = std::move(password); }
  void unlock(const std::string& browserId, const std::string& primaryPassword, const SecretReader& secret);
  bool isUnlocked(const std::string& browserId) const;
  void forgetKeys();

  // Throws ImportError: "Unknown browser <id>", the Safari refusal, the profile lookup's error,
  // or cancelled; every other failure becomes a warning of the result.
  ImportResult importData(const std::string& browserId, const std::string& profileId,
                          const std::vector<ImportKind>& kinds, const ImportOptions& options,
                          const ImportObserver& observer, const Cancellation& cancellation);
  std::vector<ImportedFavicon> favicons(const std::string& browserId, const std::vector<std::string>& pages);

  static std::string count(int64_t n, const std::string& noun);
  const BrowserDiscovery& discovery() const { return discovery_; }

 private:
  struct Run;
  int64_t runKind(Run& run, ImportKind kind);
  std::optional<velto::SecretBytes> key(const std::string& browserId) const;
  std::optional<std::string> firefoxPassword(const std::string& browserId) const;

  BrowserDiscovery discovery_;
  mutable std::mutex lock_;
  std::map<std::string, velto::SecretBytes> keys_;
  std::map<std::string, std::string> firefoxPasswords_;
  int64_t generation_ = 0;
  std::string basicStorePassword_ = ChromiumCrypto::kBasicStorePassword;
};

}  // namespace velto_import
