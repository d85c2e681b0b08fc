#include "import/chromium/chromium_secrets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/crypto.h"
#include "import/chromium/chromium_crypto.h"
#include "import/importer.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using testing::Scratch;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Seals as the Chromium family does: AES-128-CBC, an IV of 16 spaces, PKCS#7, behind a prefix.
Bytes seal(std::string_view prefix, const Bytes& plain, const uint8_t* key) {
  uint8_t iv[16];
  std::fill(std::begin(iv), std::end(iv), ' ');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  Bytes out(plain.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  Bytes sealed = bytes(prefix);
  sealed.insert(sealed.end(), out.begin(), out.end());
  return sealed;
}

std::string hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "X'";
  for (uint8_t c : b) s += digits[c >> 4], s += digits[c & 15];
  return s + "'";
}

Bytes withDigest(const std::string& host, std::string_view value) {
  Bytes out = velto::crypto::sha256(velto::crypto::view(host));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

struct Keys {
  velto::SecretBytes mac = ChromiumCrypto::deriveKey(velto::SecretBytes::fromString("keychain secret"));
  velto::SecretBytes linuxOnlyBasic = ChromiumCrypto::deriveLinuxKey("peanuts", nullptr);
  velto::SecretBytes secret = velto::SecretBytes::fromString("ring secret");
  velto::SecretBytes linux = ChromiumCrypto::deriveLinuxKey("peanuts", &secret);
};

TEST(ChromiumCrypto, DecryptsEachLayoutWithItsOwnKeyOnly) {
  Keys k;
  Bytes plain = bytes("hunter2");
  Bytes macV10 = seal("v10", plain, k.mac.data());
  Bytes linuxV10 = seal("v10", plain, k.linux.data());
  Bytes linuxV11 = seal("v11", plain, k.linux.data() + 16);
  struct Case {
    const char* name;
    Bytes value;
    const velto::SecretBytes* key;
    bool opens;
  } cases[] = {
      {"v10 under the keychain key", macV10, &k.mac, true},
      {"v10 of a Linux profile", linuxV10, &k.linux, true},
      {"v10 of a Linux profile without a keyring", linuxV10, &k.linuxOnlyBasic, true},
      {"v11 with the keyring's key", linuxV11, &k.linux, true},
      {"v11 without a keyring", linuxV11, &k.linuxOnlyBasic, false},
      {"v11 under a keychain-layout key", linuxV11, &k.mac, false},
      {"v10 under the wrong key", macV10, &k.linux, false},
      {"the bare prefix", bytes("v10"), &k.mac, false},
      {"another prefix", seal("v12", plain, k.mac.data()), &k.mac, false},
      {"15 bytes of ciphertext", Bytes(macV10.begin(), macV10.end() - 1), &k.mac, false},
  };
  for (const auto& c : cases) {
    auto data = ChromiumCrypto::decryptData(c.value, *c.key);
    auto secret = ChromiumCrypto::decryptSecret(c.value, *c.key, std::nullopt);
    EXPECT_EQ(data.has_value(), c.opens) << c.name;
    EXPECT_EQ(secret.has_value(), c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(*data, plain) << c.name;
      EXPECT_EQ(secret->view(), "hunter2") << c.name;
    }
  }
  velto::SecretBytes shortKey(15);
  EXPECT_FALSE(ChromiumCrypto::decryptData(macV10, shortKey));
}

TEST(ChromiumCrypto, HostKeyDigestIsCheckedAndRemoved) {
  Keys k;
  auto open = [&](const Bytes& plain, const std::string& host) {
    return ChromiumCrypto::decryptSecret(seal("v10", plain, k.mac.data()), k.mac, host);
  };
  EXPECT_EQ(open(withDigest(".example.org", "abc"), ".example.org")->view(), "abc");
  EXPECT_EQ(open(withDigest(".example.org", ""), ".example.org")->size(), 0u);
  EXPECT_FALSE(open(withDigest(".example.org", "abc"), ".other.org"));
  EXPECT_FALSE(open(Bytes(31, 'x'), ".example.org"));
  // Without the host key the digest stays part of the value.
  auto whole = ChromiumCrypto::decryptSecret(seal("v10", withDigest("h", "v"), k.mac.data()), k.mac, std::nullopt);
  EXPECT_EQ(whole->size(), 33u);
}

TEST(AES, PaddingIsStrictOrLenient) {
  EXPECT_EQ(AES::unpadLeniently({1, 2, 3, 3, 3}, 16), (Bytes{1, 2}));
  EXPECT_EQ(AES::unpadLeniently({1, 2, 3}, 16), (Bytes{1, 2, 3}));
  EXPECT_EQ(AES::unpadLeniently({1, 0}, 16), (Bytes{1, 0}));
  EXPECT_EQ(AES::unpadLeniently({1, 17}, 16), (Bytes{1, 17}));
  EXPECT_EQ(AES::unpadLeniently({}, 16), Bytes{});
  EXPECT_FALSE(AES::cbcDecrypt({}, Bytes(16, 1), Bytes(16, 0), AES::Algorithm::aes, true));
}

const char* kLoginsSchema =
    "CREATE TABLE logins(origin_url TEXT, username_value TEXT, password_value BLOB, signon_realm TEXT,"
    " date_created INTEGER, date_last_used INTEGER, times_used INTEGER, blacklisted_by_user INTEGER);";

TEST(ChromiumSecrets, LoginsOfBothFilesMergeAndCountWhatDoesNotDecrypt) {
  Scratch dir;
  Keys k;
  Bytes bad = {0xC3, 0x28};
  testing::makeDatabase(
      dir.path("Login Data"),
      std::string(kLoginsSchema) +
          "INSERT INTO logins VALUES('https://a.example/login', 'ann', " + hex(seal("v10", bytes("pw-a"), k.mac.data())) +
          ", 'https://a.example/', 13300000000000000, 0, 4, 0);"
          "INSERT INTO logins VALUES('https://a.example/other', 'ann', " + hex(seal("v10", bytes("second"), k.mac.data())) +
          ", 'https://a.example/', NULL, NULL, NULL, 0);"
          "INSERT INTO logins VALUES('', NULL, " + hex(bytes("plain")) + ", NULL, NULL, NULL, NULL, NULL);"
          "INSERT INTO logins VALUES('https://never.example/', 'x', " + hex(bytes("pw")) + ", 'r', 0, 0, 0, 1);"
          "INSERT INTO logins VALUES('https://e.example/', 'x', " + hex(seal("v10", {}, k.mac.data())) + ", 'e', 0, 0, 0, 0);"
          "INSERT INTO logins VALUES('https://u.example/', 'x', " + hex(seal("v10", bad, k.mac.data())) + ", 'u', 0, 0, 0, 0);"
          "INSERT INTO logins VALUES('https://w.example/', 'x', " + hex(seal("v10", bytes("pw"), k.linux.data())) + ", 'w', 0, 0, 0, 0);");
  testing::makeDatabase(dir.path("Login Data For Account"),
                        std::string(kLoginsSchema) + "INSERT INTO logins VALUES('https://a.example/x', 'ann', " +
                            hex(bytes("from account")) + ", 'https://a.example/', 0, 0, 0, 0);"
                            "INSERT INTO logins VALUES('https://b.example/', 'bob', " + hex(bytes("b")) + ", 'https://b.example/', 0, 0, -2, 0);");
  Cancellation cancellation;
  auto outcome = ChromiumSecrets::logins(dir.path(), k.mac, cancellation);
  EXPECT_EQ(outcome.undecryptable, 2);  // the non-UTF-8 password and the one under another key
  ASSERT_EQ(outcome.items.size(), 3u);
  const Credential& a = outcome.items[0];
  EXPECT_EQ(a.url, "https://a.example/login");
  EXPECT_EQ(a.password, "pw-a");
  EXPECT_EQ(a.created, 1655526400000.0);
  EXPECT_FALSE(a.lastUsed);
  EXPECT_EQ(a.timesUsed, 4);
  const Credential& bare = outcome.items[1];
  EXPECT_EQ(bare.url, "");
  EXPECT_FALSE(bare.realm);
  EXPECT_EQ(bare.username, "");
  EXPECT_EQ(bare.password, "plain");
  EXPECT_EQ(outcome.items[2].username, "bob");
  EXPECT_EQ(outcome.items[2].timesUsed, -2);
}

TEST(ChromiumSecrets, MissingFilesAndTablesAreTheirOwnFailures) {
  Scratch dir;
  Keys k;
  Cancellation cancellation;
  try {
    ChromiumSecrets::logins(dir.path(), k.mac, cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::notFound);
    EXPECT_EQ(e.description(), "No saved passwords in this profile");
  }
  testing::makeDatabase(dir.path("Login Data"), "CREATE TABLE other(x);");
  testing::makeDatabase(dir.path("Cookies"), "CREATE TABLE other(x);");
  try {
    ChromiumSecrets::logins(dir.path(), k.mac, cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "Login Data has no logins table");
  }
  try {
    ChromiumSecrets::cookies(dir.path(), k.mac, cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.description(), "Cookies has no cookies table");
  }
  dir.write("Network/Cookies", "this is no database at all, only some text that is long enough");
  try {
    ChromiumSecrets::cookies(dir.path(), k.mac, cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::unreadable);
  }
}

const char* kCookiesSchema =
    "CREATE TABLE meta(key TEXT, value TEXT);"
    "CREATE TABLE cookies(creation_utc INTEGER, host_key TEXT, top_frame_site_key TEXT, name TEXT, value TEXT,"
    " encrypted_value BLOB, path TEXT, expires_utc INTEGER, is_secure INTEGER, is_httponly INTEGER,"
    " last_access_utc INTEGER, has_expires INTEGER, is_persistent INTEGER, priority INTEGER, samesite INTEGER,"
    " source_scheme INTEGER, source_port INTEGER, has_cross_site_ancestor INTEGER);";

class ChromiumCookies : public ::testing::TestWithParam<int> {};

TEST_P(ChromiumCookies, ReadsEveryColumnAndDecryptsByMetaVersion) {
  int version = GetParam();
  Scratch dir;
  Keys k;
  const std::string host = ".shop.example";
  Bytes sealedValue = version > 23 ? withDigest(host, "session-token") : bytes("session-token");
  Bytes foreignDigest = withDigest(".elsewhere.example", "x");
  const int64_t future = 11644473600000000 + 4102444800000000;  // 2100
  const int64_t past = 11644473600000000 + 1000000000000000;     // 2001
  auto row = [&](const std::string& values) { return "INSERT INTO cookies VALUES(" + values + ");"; };
  std::string f = std::to_string(future), p = std::to_string(past);
  std::filesystem::create_directories(dir.path("Network"));
  testing::makeDatabase(
      dir.path("Network/Cookies"),
      std::string(kCookiesSchema) + "INSERT INTO meta VALUES('version', '" + std::to_string(version) + "');" +
          row("13300000000000000, '" + host + "', 'https://top.example', 'sid', '', " +
              hex(seal("v10", sealedValue, k.mac.data())) + ", '', " + f + ", 1, 1, 13300000000000000, 1, 1, 2, 0, 2, 443, 1") +
          row("0, 'plain.example', NULL, 'p', 'visible', NULL, '/a', 0, 0, 0, 0, 1, 1, 1, NULL, 1, 70000, NULL") +
          row("0, 'gone.example', NULL, 'old', 'x', NULL, '/', " + p + ", 0, 0, 0, 1, 1, 1, 1, 0, NULL, NULL") +
          row("0, 'both.example', NULL, 'b', 'x', " + hex(seal("v10", bytes("y"), k.mac.data())) +
              ", '/', 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, NULL") +
          row("0, 'session.example', NULL, 's', 'v', NULL, '/', " + f + ", 0, 0, 0, NULL, 0, 0, 0, 0, 1, NULL") +
          row("0, 'digest.example', NULL, 'd', NULL, " + hex(seal("v10", foreignDigest, k.mac.data())) +
              ", '/', 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, NULL") +
          row("0, NULL, NULL, 'nohost', 'v', NULL, '/', 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, NULL"));
  // Beside Network/Cookies, the older file is never read.
  testing::makeDatabase(dir.path("Cookies"), std::string(kCookiesSchema) +
                                                 row("0, 'old.example', NULL, 'o', 'v', NULL, '/', 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, NULL"));
  Cancellation cancellation;
  auto outcome = ChromiumSecrets::cookies(dir.path(), k.mac, cancellation);
  // The row with both values; with digests also the row whose digest names another host.
  EXPECT_EQ(outcome.undecryptable, version > 23 ? 2 : 1);
  ASSERT_EQ(outcome.items.size(), version > 23 ? 3u : 4u);
  const Cookie& sid = outcome.items[0];
  EXPECT_EQ(sid.domain, host);
  EXPECT_EQ(sid.value->view(), "session-token");
  EXPECT_EQ(sid.path, "/");
  EXPECT_EQ(sid.created, 1655526400000.0);
  EXPECT_EQ(sid.expires, 4102444800000.0);
  EXPECT_TRUE(sid.secure && sid.httpOnly);
  EXPECT_EQ(sid.priority, "high");
  EXPECT_EQ(sid.sameSite, "none");
  EXPECT_EQ(sid.sourceScheme, "secure");
  EXPECT_EQ(sid.sourcePort, 443);
  ASSERT_TRUE(sid.partition);
  EXPECT_EQ(sid.partition->topLevelSite, "https://top.example");
  EXPECT_TRUE(sid.partition->crossSite);
  const Cookie& plain = outcome.items[1];
  EXPECT_EQ(plain.value->view(), "visible");
  EXPECT_FALSE(plain.expires);  // has_expires 0
  EXPECT_EQ(plain.priority, "medium");
  EXPECT_EQ(plain.sameSite, "unspecified");
  EXPECT_EQ(plain.sourceScheme, "nonSecure");
  EXPECT_EQ(plain.sourcePort, -1);
  EXPECT_FALSE(plain.partition);
  EXPECT_FALSE(outcome.items[2].expires);  // is_persistent 0 with a future expiry
  if (version <= 23) EXPECT_EQ(outcome.items[3].value->size(), 33u);
}

INSTANTIATE_TEST_SUITE_P(MetaVersions, ChromiumCookies, ::testing::Values(23, 24));

TEST(ChromiumSecrets, CancellationIsSeenEvery256CookieRows) {
  Scratch dir;
  Keys k;
  std::string sql = kCookiesSchema;
  sql += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO cookies(host_key, name, value, path) SELECT 'h' || i, 'n', 'v', '/' FROM n;";
  testing::makeDatabase(dir.path("Cookies"), sql);
  Cancellation cancellation;
  cancellation.cancel();
  try {
    ChromiumSecrets::cookies(dir.path(), k.mac, cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.errorCase(), ImportError::Case::cancelled);
  }
}

// The basic store's password is a setting: a Linux profile sealed under another one opens once
// the importer is told it, and not before.
TEST(ChromiumSecrets, TheBasicStorePasswordIsASetting) {
  Scratch dir;
  velto::SecretBytes walnuts = ChromiumCrypto::deriveLinuxKey("walnuts", nullptr);
  std::filesystem::create_directories(dir.path("config/google-chrome/Default"));
  testing::makeDatabase(dir.path("config/google-chrome/Default/Login Data"),
                        std::string(kLoginsSchema) + "INSERT INTO logins VALUES('https://a/', 'u', " +
                            hex(seal("v10", bytes("opened"), walnuts.data())) + ", 'a', 0, 0, 0, 0);");
  auto noKeyring = [](const BrowserDefinition::KeychainItem& item) -> velto::SecretBytes {
    throw ImportError::notFound("No " + item.service + " item in the Keychain");
  };
  for (bool set : {false, true}) {
    Importer importer(BrowserDiscovery(std::nullopt, "", nullptr, nullptr, dir.path("home"), dir.path("config")));
    if (set) importer.setBasicStorePassword("walnuts");
    // Without the Secret Service's item the unlock says so, and "v10" values still open.
    try {
      importer.unlock("chrome", "", noKeyring);
      ADD_FAILURE() << "the unlock answered success without a secret";
    } catch (const ImportError& e) {
      EXPECT_EQ(e, ImportError::notFound("No Chrome Safe Storage item in the Keychain"));
    }
    EXPECT_TRUE(importer.isUnlocked("chrome"));
    ImportResult r = importer.importData("chrome", "Default", {ImportKind::passwords}, {}, ImportObserver::silent(), Cancellation());
    EXPECT_EQ(r.credentials.size(), set ? 1u : 0u);
    if (set) EXPECT_EQ(r.credentials[0].password, "opened");
  }
}

}  // namespace
}  // namespace velto_import
