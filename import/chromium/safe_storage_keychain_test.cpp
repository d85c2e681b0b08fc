// Runs inside a private D-Bus session with a real Secret Service (scripts/with-secret-service):
// a Linux Chromium-family browser's "v11" secret is read from the item of its own schema, and
// the values the real Chromium sealed with it open (tests/data/import, made by Chromium itself).
#include <gtest/gtest.h>

#include <filesystem>

#include "import/chromium/chromium_crypto.h"
#include "import/chromium/chromium_secrets.h"
#include "import/importer.h"
#include "import/test_support.h"
#include "platform/keychain/keychain.h"
#include "platform/keychain/keychain_testing.h"

namespace velto_import {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

keychain::ForeignItem chromiumItem(const std::string& application) {
  return {SafeStorageKeychain::kLinuxSchema, {{"application", application}}};
}

// The secret Chromium kept for the fixture, stored again as Chromium stores it (the keyring
// itself can't travel with the fixture).
std::string fixtureSecret() {
  return testing::readAll(VELTO_SOURCE_DIR "/tests/data/import/chromium-secret.txt");
}

// A scratch config folder holding the fixture as Chromium's own data folder.
void copyChromiumFixture(const testing::Scratch& dir) {
  fs::create_directories(dir.path("config"));
  fs::copy(VELTO_SOURCE_DIR "/tests/data/import/chromium", dir.path("config/chromium"), fs::copy_options::recursive);
}

ImportError unlockFailure(Importer& importer, const std::string& browser) {
  try {
    importer.unlock(browser, "", SafeStorageKeychain::secret);
  } catch (const ImportError& e) {
    return e;
  }
  ADD_FAILURE() << "the unlock answered success";
  return ImportError::notFound("");
}

TEST(SafeStorageKeychain, RealChromiumV11CookiesOpenWithItsSecretServiceItem) {
  testing::Scratch dir;
  copyChromiumFixture(dir);
  // Items that only look like Chromium's are passed over: our own generic password of the same
  // name, and another browser's item of Chromium's schema.
  ASSERT_EQ(keychain::add({"Chromium Safe Storage", "Chromium", false}, "Chromium Safe Storage", bytesOf("wrong")),
            keychain::Status::ok);
  ASSERT_EQ(keychain::testing::store(chromiumItem("brave"), "Brave Safe Storage", bytesOf("wrong")), keychain::Status::ok);
  {
    Importer importer(BrowserDiscovery(std::nullopt, "", nullptr, nullptr, dir.path("home"), dir.path("config")));
    EXPECT_EQ(unlockFailure(importer, "chromium"), ImportError::notFound("No Chromium Safe Storage item in the Keychain"));
    EXPECT_TRUE(importer.isUnlocked("chromium"));  // the basic store's "v10" key is kept
    ImportResult r = importer.importData("chromium", "Default", {ImportKind::cookies}, {}, ImportObserver::silent(), Cancellation());
    EXPECT_EQ(r.cookieCount(), 0);
    bool locked = false;
    for (const auto& w : r.warnings) locked = locked || w.message == "The Chromium key didn't decrypt any cookies";
    EXPECT_TRUE(locked);
  }

  std::string secret = fixtureSecret();
  ASSERT_EQ(keychain::testing::store(chromiumItem("chromium"), "Chromium Safe Storage", bytesOf(secret)),
            keychain::Status::ok);
  BrowserDefinition::KeychainItem item{"Chromium Safe Storage", "Chromium", "chromium"};
  EXPECT_EQ(SafeStorageKeychain::secret(item).view(), secret);

  Importer importer(BrowserDiscovery(std::nullopt, "", nullptr, nullptr, dir.path("home"), dir.path("config")));
  importer.unlock("chromium", "", SafeStorageKeychain::secret);
  ImportResult r = importer.importData("chromium", "Default", {ImportKind::cookies}, {}, ImportObserver::silent(), Cancellation());
  EXPECT_TRUE(r.warnings.empty()) << (r.warnings.empty() ? "" : r.warnings[0].message);
  std::map<std::string, std::string> values;
  for (const Cookie& c : r.cookies()) {
    EXPECT_EQ(c.domain, "127.0.0.1");
    values[c.name] = std::string(c.value ? c.value->view() : "");
  }
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"session", "v11-sealed-cookie"}, {"theme", "dark"}}));

  keychain::testing::remove(chromiumItem("chromium"));
  keychain::testing::remove(chromiumItem("brave"));
  keychain::remove({"Chromium Safe Storage", "Chromium", false});
}

// The desktop layout found under "importSourceDir" keeps reading generic passwords by service
// and account; an empty item is locked, a missing one not found.
TEST(SafeStorageKeychain, GenericPasswordsByServiceAndAccount) {
  std::string secret = "a-keyring-secret";
  ASSERT_EQ(keychain::add({"Chrome Safe Storage", "Chrome", false}, "Chrome Safe Storage", bytesOf(secret)),
            keychain::Status::ok);
  EXPECT_EQ(SafeStorageKeychain::secret({"Chrome Safe Storage", "Chrome", std::nullopt}).view(), secret);
  try {
    SafeStorageKeychain::secret({"Nobody Safe Storage", "Nobody", std::nullopt});
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e, ImportError::notFound("No Nobody Safe Storage item in the Keychain"));
  }
  ASSERT_EQ(keychain::testing::store(chromiumItem("chrome"), "Chrome Safe Storage", {}), keychain::Status::ok);
  try {
    SafeStorageKeychain::secret({"Chrome Safe Storage", "Chrome", "chrome"});
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e, ImportError::locked("Chrome Safe Storage is empty"));
  }
  keychain::testing::remove(chromiumItem("chrome"));
  keychain::remove({"Chrome Safe Storage", "Chrome", false});
}

}  // namespace
}  // namespace velto_import
