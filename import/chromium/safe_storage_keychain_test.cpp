// Runs inside a private D-Bus session with a real Secret Service (scripts/with-secret-service):
// the browser's "Safe Storage" secret is read from it, and a Linux profile's "v11" values open
// with the key an unlock derives from it while "v10" values still open with the basic store's.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "import/chromium/chromium_crypto.h"
#include "import/chromium/chromium_secrets.h"
#include "import/importer.h"
#include "import/test_support.h"
#include "platform/keychain/keychain.h"

namespace velto_import {
namespace {

std::string sealedHex(std::string_view prefix, const std::string& plain, const uint8_t* key) {
  uint8_t iv[16];
  std::fill(std::begin(iv), std::end(iv), ' ');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  out.insert(out.begin(), prefix.begin(), prefix.end());
  static const char* digits = "0123456789ABCDEF";
  std::string s = "X'";
  for (uint8_t c : out) s += digits[c >> 4], s += digits[c & 15];
  return s + "'";
}

TEST(SafeStorageKeychain, ReadsTheSecretServiceAndOpensV11Values) {
  std::string secret = "a-keyring-secret";
  ASSERT_EQ(keychain::add({"Chrome Safe Storage", "Chrome", false}, "Chrome Safe Storage",
                          std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size())),
            keychain::Status::ok);
  EXPECT_EQ(SafeStorageKeychain::secret("Chrome Safe Storage", "Chrome").view(), secret);
  try {
    SafeStorageKeychain::secret("Nobody Safe Storage", "Nobody");
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e, ImportError::notFound("No Nobody Safe Storage item in the Keychain"));
  }

  testing::Scratch dir;
  velto::SecretBytes ring = velto::SecretBytes::fromString(secret);
  velto::SecretBytes expected = ChromiumCrypto::deriveLinuxKey("peanuts", &ring);
  std::filesystem::create_directories(dir.path("config/google-chrome/Default"));
  testing::makeDatabase(dir.path("config/google-chrome/Default/Login Data"),
                        "CREATE TABLE logins(origin_url, username_value, password_value, signon_realm);"
                        "INSERT INTO logins VALUES('https://a/', 'v10', " + sealedHex("v10", "basic", expected.data()) + ", 'a');"
                        "INSERT INTO logins VALUES('https://b/', 'v11', " + sealedHex("v11", "ring", expected.data() + 16) + ", 'b');");
  Importer importer(BrowserDiscovery(std::nullopt, "", nullptr, nullptr, dir.path("home"), dir.path("config")));
  importer.unlock("chrome", "", SafeStorageKeychain::secret);
  ImportResult r = importer.importData("chrome", "Default", {ImportKind::passwords}, {}, ImportObserver::silent(), Cancellation());
  ASSERT_EQ(r.credentials.size(), 2u);
  EXPECT_EQ(r.credentials[0].password, "basic");
  EXPECT_EQ(r.credentials[1].password, "ring");
  EXPECT_TRUE(r.warnings.empty());
  keychain::remove({"Chrome Safe Storage", "Chrome", false});
}

}  // namespace
}  // namespace velto_import
