#include "import/chromium/chromium_autofill.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "import/chromium/chromium_crypto.h"
#include "import/test_support.h"

namespace velto_import {
namespace {

using testing::Scratch;

std::string sealedHex(const std::string& plain, const velto::SecretBytes& key) {
  uint8_t iv[16];
  std::fill(std::begin(iv), std::end(iv), ' ');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  out.insert(out.begin(), {'v', '1', '0'});
  static const char* digits = "0123456789ABCDEF";
  std::string s = "X'";
  for (uint8_t c : out) s += digits[c >> 4], s += digits[c & 15];
  return s + "'";
}

TEST(ChromiumAutofill, TokenAndColumnAddressesMergeOnTheirGuids) {
  Scratch dir;
  testing::makeDatabase(
      dir.path("Web Data"),
      "CREATE TABLE addresses(guid TEXT); CREATE TABLE address_type_tokens(guid TEXT, type INTEGER, value TEXT);"
      "INSERT INTO addresses VALUES('g1'), ('g2'), ('g3'), ('g4');"
      "INSERT INTO address_type_tokens VALUES('g1', 3, ' Ada '), ('g1', 5, 'Lovelace'), ('g1', 30, '1 Main St'),"
      " ('g1', 31, 'Flat 2'), ('g1', 33, 'London'), ('g1', 36, 'gb'), ('g1', 9, 'ada@example.org'), ('g1', 99, 'x'),"
      " ('g2', 7, 'Full Name'), ('g2', 3, 'Ignored'), ('g2', 77, 'Street\nLine two'), ('g2', 60, 'Org'),"
      " ('g3', 33, '   '), ('g4', 7, 'Full Name'), ('g4', 3, 'Ignored'), ('g4', 77, 'Street\nLine two'), ('g4', 60, 'Org');"
      "CREATE TABLE autofill_profiles(guid TEXT, company_name TEXT, street_address TEXT, address_line_1 TEXT,"
      " address_line_2 TEXT, city TEXT, state TEXT, zipcode TEXT, country_code TEXT);"
      "INSERT INTO autofill_profiles VALUES('g1', 'dup of a token address', '', '', '', '', '', '', ''),"
      " ('old', 'Old Co', '', 'Line 1', 'Line 2', 'Paris', NULL, '75001', 'fr');"
      "CREATE TABLE autofill_profile_names(guid TEXT, full_name TEXT, first_name TEXT, middle_name TEXT, last_name TEXT);"
      "INSERT INTO autofill_profile_names VALUES('old', '', 'Jean', NULL, 'Dupont');"
      "CREATE TABLE autofill_profile_emails(guid TEXT, email TEXT); INSERT INTO autofill_profile_emails VALUES('old', 'j@d.fr');");
  Cancellation cancellation;
  auto loaded = ChromiumAutofill::loadProfile(dir.path(), nullptr, cancellation);
  ASSERT_EQ(loaded.addresses.size(), 3u);  // g3 is empty, g4 repeats g2, g1 of the older table is seen
  const ImportedAddress& ada = loaded.addresses[0];
  EXPECT_EQ(ada.name, "Ada Lovelace");
  EXPECT_EQ(ada.street, "1 Main St\nFlat 2");
  EXPECT_EQ(ada.country, "GB");
  EXPECT_EQ(ada.email, "ada@example.org");
  EXPECT_EQ(loaded.addresses[1].name, "Full Name");
  EXPECT_EQ(loaded.addresses[1].street, "Street\nLine two");
  const ImportedAddress& old = loaded.addresses[2];
  EXPECT_EQ(old.name, "Jean Dupont");
  EXPECT_EQ(old.street, "Line 1\nLine 2");
  EXPECT_EQ(old.country, "FR");
  EXPECT_EQ(old.email, "j@d.fr");
  EXPECT_FALSE(old.state);
  EXPECT_TRUE(loaded.cards.empty());
}

TEST(ChromiumAutofill, CardNumbersOpenOnlyWithTheKeyAndOnlyWhenTheyLookLikeOne) {
  Scratch dir;
  velto::SecretBytes key = ChromiumCrypto::deriveLinuxKey("peanuts", nullptr);
  std::string sql =
      "CREATE TABLE credit_cards(name_on_card TEXT, expiration_month INTEGER, expiration_year INTEGER,"
      " card_number_encrypted BLOB, nickname TEXT);"
      "INSERT INTO credit_cards VALUES(' A Holder ', 12, 27, " + sealedHex("4111 1111-1111 1111", key) + ", ' Work ');"
      "INSERT INTO credit_cards VALUES(NULL, 13, 2031, " + sealedHex("411111111111", key) + ", NULL);"
      "INSERT INTO credit_cards VALUES(NULL, 0, 0, " + sealedHex("41111111111", key) + ", NULL);"
      "INSERT INTO credit_cards VALUES(NULL, 1, 1, " + sealedHex("4111x11111111111", key) + ", NULL);"
      "INSERT INTO credit_cards VALUES(NULL, 1, 1, " + sealedHex("41111111111111111111", key) + ", NULL);"
      "INSERT INTO credit_cards VALUES(NULL, 1, 1, X'', NULL);";
  testing::makeDatabase(dir.path("Web Data"), sql);
  Cancellation cancellation;
  auto locked = ChromiumAutofill::load(dir.path("Web Data"), nullptr, cancellation);
  EXPECT_EQ(locked.lockedCards, 5);
  EXPECT_TRUE(locked.cards.empty());
  auto loaded = ChromiumAutofill::load(dir.path("Web Data"), &key, cancellation);
  EXPECT_EQ(loaded.undecryptable, 3);  // 11 digits, a letter, 20 digits
  ASSERT_EQ(loaded.cards.size(), 2u);
  EXPECT_EQ(loaded.cards[0].number->view(), "4111 1111-1111 1111");
  EXPECT_EQ(loaded.cards[0].name, "A Holder");
  EXPECT_EQ(loaded.cards[0].nickname, "Work");
  EXPECT_EQ(loaded.cards[0].expMonth, 12);
  EXPECT_EQ(loaded.cards[0].expYear, 2027);
  EXPECT_FALSE(loaded.cards[1].expMonth);
  EXPECT_EQ(loaded.cards[1].expYear, 2031);

  testing::makeDatabase(dir.path("Other"), "CREATE TABLE keywords(id);");
  try {
    ChromiumAutofill::load(dir.path("Other"), &key, cancellation);
    FAIL();
  } catch (const ImportError& e) {
    EXPECT_EQ(e, ImportError::unreadable("Web Data has no autofill tables"));
  }
}

}  // namespace
}  // namespace velto_import
