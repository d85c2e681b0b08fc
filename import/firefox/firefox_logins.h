// Saved logins of a Firefox-family profile: "logins.db" (fields sealed as a JWE under the key
// labelled for it) and "logins.json" (fields sealed under NSS's default key), both keys from
// key4.db under the primary password. Logins in both stores arrive once, from logins.db.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "import/import_result.h"
#include "import/records.h"

namespace velto_import {

namespace FirefoxLogins {
struct StoredLogins {
  std::vector<Credential> credentials;
  std::set<std::string> guids;  // of every row, deleted and overridden ones included
};

std::vector<Credential> logins(const std::string& profile, const std::string& primaryPassword, const Cancellation&);
StoredLogins loginsOfDatabase(const std::string& database, const std::vector<uint8_t>& key, const Cancellation&);
std::vector<std::pair<std::optional<std::string>, Credential>> entries(std::string_view json,
                                                                       const std::vector<uint8_t>& key,
                                                                       const Cancellation&);
std::optional<std::string> decryptField(std::string_view field, const std::vector<uint8_t>& key);
std::optional<std::vector<uint8_t>> decryptJWE(std::string_view jwe, const std::vector<uint8_t>& key);
}  // namespace FirefoxLogins

}  // namespace velto_import
