#include "import/chromium/chromium_secrets.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "base/utf8.h"
#include "import/chromium/chromium_crypto.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

namespace fs = std::filesystem;

using Row = SQLiteSnapshot::Row;

namespace {
constexpr int64_t kEpochDelta = 11644473600000000;

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<double> chromiumTime(std::optional<int64_t> stored) {
  if (!stored || *stored < 1) return std::nullopt;
  return static_cast<double>(*stored - kEpochDelta) / 1000.0;
}

}  // namespace

Outcome<Credential> ChromiumSecrets::loginsOfDatabase(const std::string& database, const velto::SecretBytes& key,
                                                      const Cancellation& cancellation) {
  SQLiteSnapshot snapshot(database);
  if (!snapshot.tableExists("logins")) throw ImportError::unreadable("Login Data has no logins table");
  Outcome<Credential> outcome;
  snapshot.eachRow("SELECT * FROM logins", [&](const Row& row) {
    if (outcome.items.size() % 128 == 0) cancellation.check();
    if (row.integer("blacklisted_by_user").value_or(0) != 0) return;
    auto stored = row.blobView("password_value");
    if (!stored || stored->empty()) return;
    std::string password;
    if (ChromiumCrypto::isEncrypted(*stored)) {
      auto plain = ChromiumCrypto::decryptData(*stored, key);
      if (!plain || !velto::utf8::isValid(*plain)) {
        ++outcome.undecryptable;
        return;
      }
      password.assign(plain->begin(), plain->end());
      std::fill(plain->begin(), plain->end(), 0);
    } else {
      if (!velto::utf8::isValid(*stored)) {
        ++outcome.undecryptable;
        return;
      }
      password.assign(stored->begin(), stored->end());
    }
    if (password.empty()) return;
    Credential c;
    auto origin = row.storedText("origin_url");
    c.realm = row.storedText("signon_realm");
    c.url = origin && !origin->empty() ? *origin : c.realm.value_or("");
    c.username = row.storedText("username_value").value_or("");
    c.password = std::move(password);
    c.created = chromiumTime(row.integer("date_created"));
    c.lastUsed = chromiumTime(row.integer("date_last_used"));
    c.timesUsed = row.integer("times_used");
    outcome.items.push_back(std::move(c));
  });
  return outcome;
}

Outcome<Credential> ChromiumSecrets::logins(const std::string& profile, const velto::SecretBytes& key,
                                            const Cancellation& cancellation) {
  std::vector<std::string> files;
  for (const char* name : {"/Login Data", "/Login Data For Account"}) {
    if (exists(profile + name)) files.push_back(profile + name);
  }
  if (files.empty()) throw ImportError::notFound("No saved passwords in this profile");
  Outcome<Credential> merged;
  std::set<std::string> seen;
  for (const auto& file : files) {
    Outcome<Credential> one = loginsOfDatabase(file, key, cancellation);
    merged.undecryptable += one.undecryptable;
    for (auto& c : one.items) {
      std::string identity = c.realm.value_or(c.url) + std::string(1, '\0') + c.username;
      if (seen.insert(identity).second) merged.items.push_back(std::move(c));
    }
  }
  return merged;
}

Outcome<Cookie> ChromiumSecrets::cookiesOfDatabase(const std::string& database, const velto::SecretBytes& key,
                                                   const Cancellation& cancellation) {
  SQLiteSnapshot snapshot(database);
  if (!snapshot.tableExists("cookies")) throw ImportError::unreadable("Cookies has no cookies table");
  // From version 24 on, each value begins with the SHA-256 digest of its host.
  bool digests = false;
  if (snapshot.tableExists("meta")) {
    try {
      auto version = snapshot.scalar("SELECT CAST(value AS INTEGER) FROM meta WHERE key='version'", {});
      digests = version && *version > 23;
    } catch (const ImportError&) {
    }
  }
  double now = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  Outcome<Cookie> outcome;
  int64_t rows = 0;
  snapshot.eachRow("SELECT * FROM cookies", [&](const Row& row) {
    if (++rows % 256 == 0) cancellation.check();
    auto host = row.storedText("host_key");
    auto name = row.storedText("name");
    if (!host || !name) return;
    Cookie c;
    auto persistent = row.firstInteger({"has_expires", "is_persistent", "persistent"});
    if (!persistent || *persistent != 0) {
      c.expires = chromiumTime(row.integer("expires_utc"));
      if (c.expires && *c.expires < now) return;
    }
    auto plain = row.blobView("value");
    auto sealed = row.blobView("encrypted_value");
    bool hasPlain = plain && !plain->empty(), hasSealed = sealed && !sealed->empty();
    if (hasPlain && hasSealed) {
      ++outcome.undecryptable;
      return;
    }
    if (hasPlain) {
      c.value = std::make_shared<velto::SecretBytes>(plain->data(), plain->size());
    } else if (!hasSealed) {
      c.value = std::make_shared<velto::SecretBytes>();
    } else {
      auto opened = ChromiumCrypto::decryptSecret(*sealed, key, digests ? host : std::nullopt);
      if (!opened) {
        ++outcome.undecryptable;
        return;
      }
      c.value = std::make_shared<velto::SecretBytes>(std::move(*opened));
    }
    c.domain = *host;
    c.name = *name;
    c.path = row.storedText("path").value_or("");
    if (c.path.empty()) c.path = "/";
    c.created = chromiumTime(row.integer("creation_utc"));
    c.lastAccess = chromiumTime(row.integer("last_access_utc"));
    c.secure = row.firstInteger({"is_secure", "secure"}).value_or(0) != 0;
    c.httpOnly = row.firstInteger({"is_httponly", "httponly"}).value_or(0) != 0;
    switch (row.firstInteger({"samesite", "firstpartyonly"}).value_or(-1)) {
      case 2: c.sameSite = "strict"; break;
      case 1: c.sameSite = "lax"; break;
      case 0: c.sameSite = "none"; break;
      default: c.sameSite = "unspecified";
    }
    switch (row.integer("priority").value_or(1)) {
      case 0: c.priority = "low"; break;
      case 2: c.priority = "high"; break;
      default: c.priority = "medium";
    }
    if (auto top = row.storedText("top_frame_site_key"); top && !top->empty()) {
      c.partition = CookiePartition{*top, row.integer("has_cross_site_ancestor").value_or(0) != 0};
    }
    switch (row.integer("source_scheme").value_or(0)) {
      case 1: c.sourceScheme = "nonSecure"; break;
      case 2: c.sourceScheme = "secure"; break;
      default: c.sourceScheme = "unset";
    }
    auto port = row.integer("source_port");
    c.sourcePort = port && *port >= 0 && *port <= 65535 ? *port : -1;
    outcome.items.push_back(std::move(c));
  });
  return outcome;
}

Outcome<Cookie> ChromiumSecrets::cookies(const std::string& profile, const velto::SecretBytes& key,
                                         const Cancellation& cancellation) {
  if (exists(profile + "/Network/Cookies")) return cookiesOfDatabase(profile + "/Network/Cookies", key, cancellation);
  if (exists(profile + "/Cookies")) return cookiesOfDatabase(profile + "/Cookies", key, cancellation);
  throw ImportError::notFound("No cookies in this profile");
}

}  // namespace velto_import
