/*
 * Checks the key set through the C interface. HKDF must match RFC 5869 rebuilt by hand from HMAC.
 * Tags must depend on the entropy alone and never drift from stored values. Labels must keep their
 * lengths, scope names must be limited and checked as UTF-8, and file ids must be distinct random
 * tags. Each call goes through callWith, so every output record is freed.
 */
#include "sync/core/sync_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "sync/core/base32.h"
#include "sync/core/standard_crypto.h"
#include "sync/core/test_support.h"

namespace velto_core_test {
namespace {

using velto_sync_core::is_tag;
namespace labels = velto_sync_core::labels;

Reply chainTag(const TestKeys& keys) { return callWith(velto_buf_free, velto_sync_chain_tag, keys.get()); }
Reply scopeTag(const TestKeys& keys, std::string_view name) {
  return callWith(velto_buf_free, velto_sync_scope_tag, keys.get(), name.data(), name.size());
}

TEST(SyncKeysTest, HKDFIsTheFirstBlockWithTheFixedSalt) {
  std::vector<uint8_t> entropy(32, 7);
  auto info = velto::crypto::view(labels::kPasswordNonce);
  // RFC 5869 for a 32-byte output: PRK = HMAC(salt, IKM), OKM = HMAC(PRK, info || 0x01).
  auto prk = velto::crypto::hmacSHA256(velto::crypto::view("vevovezoz-tamp/k9"), entropy);
  // SHA-256 gives 32 bytes, so one block T(1) fills the whole output and no second counter value
  // is needed.
  std::vector<uint8_t> message(info.begin(), info.end());
  message.push_back(1);
  auto expected = velto::crypto::hmacSHA256(prk, message);
  auto derived = velto_crypto::StandardCrypto::hkdf_sha256(entropy, info);
  EXPECT_EQ(std::vector<uint8_t>(derived.bytes().begin(), derived.bytes().end()), expected);
}

TEST(SyncKeysTest, TagsFollowFromTheEntropyAlone) {
  // Fills 0, 0 and 1 mean the same entropy must give the same tags and different entropy must give
  // different ones.
  TestKeys keys(0), again(0), other(1);
  // Stored tags depend on the labels and the salt: these values must never change.
  EXPECT_EQ(chainTag(keys).output, "36u65ndjtpnxd6dx3xbe2qf66y");
  EXPECT_EQ(scopeTag(keys, "bookmarks").output, "klqzzkmuusbelzfptqttuzsqs4");

  EXPECT_EQ(chainTag(keys).output, chainTag(again).output);
  EXPECT_NE(chainTag(keys).output, chainTag(other).output);
  // The empty name, a case variant and a non-ASCII name must each give a well-formed tag, distinct
  // from the chain tag.
  for (std::string_view name : {"", "bookmarks", "Bookmarks", "passwords", "\u00e9t\u00e9"}) {
    Reply tag = scopeTag(keys, name);
    ASSERT_EQ(tag.status, VELTO_OK) << name;
    EXPECT_TRUE(is_tag(tag.output)) << tag.output;
    EXPECT_EQ(tag.output, scopeTag(again, name).output);
    EXPECT_NE(tag.output, scopeTag(other, name).output);
    EXPECT_NE(tag.output, chainTag(keys).output);
  }
  // Names are used exactly as given, so a change of case or a trailing space gives a different
  // tag.
  EXPECT_NE(scopeTag(keys, "bookmarks").output, scopeTag(keys, "Bookmarks").output);
  EXPECT_NE(scopeTag(keys, "bookmarks").output, scopeTag(keys, "bookmarks ").output);
  EXPECT_TRUE(is_tag(chainTag(keys).output));
}

TEST(SyncKeysTest, ChainTagIsTheHMACOfTheChainLabel) {
  TestKeys keys(9);
  auto tagKey = velto_crypto::StandardCrypto::hkdf_sha256(keys.entropy(), velto::crypto::view(labels::kTagKey));
  auto mac = velto::crypto::hmacSHA256(tagKey.bytes(), velto::crypto::view(labels::kChain));
  // A tag is the first 16 bytes of the HMAC.
  mac.resize(16);
  EXPECT_EQ(chainTag(keys).output, velto::encoding::base32Encode(mac, true, false));
  // The scope tag's HMAC message is the label followed directly by the name, here "scope:history".
  std::string message = std::string(labels::kScope) + "history";
  auto scopeMac = velto::crypto::hmacSHA256(tagKey.bytes(), velto::crypto::view(message));
  scopeMac.resize(16);
  EXPECT_EQ(scopeTag(keys, "history").output, velto::encoding::base32Encode(scopeMac, true, false));
}

TEST(SyncKeysTest, LabelsHaveTheirLengthsAndDiffer) {
  std::string_view all[] = {labels::kRecordKey, labels::kTagKey, labels::kPasswordKey,
                            labels::kPasswordNonce, labels::kChain, labels::kScope};
  // These lengths must match the notes in sync_keys.h, and the pairwise check keeps any two
  // derivations from sharing a label.
  size_t lengths[] = {8, 8, 12, 18, 5, 6};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(all[i].size(), lengths[i]) << all[i];
    for (size_t j = i + 1; j < 6; ++j) EXPECT_NE(all[i], all[j]);
  }
  EXPECT_EQ(labels::kPassword.size(), 8u);
}

TEST(SyncKeysTest, ScopeNamesAreCheckedAsText) {
  TestKeys keys(0);
  // 65,536 bytes is the limit given in velto_core.h; one byte more gives VELTO_TOO_LARGE with a
  // JSON detail.
  EXPECT_EQ(scopeTag(keys, std::string(65536, 'a')).status, VELTO_OK);
  Reply tooLarge = scopeTag(keys, std::string(65537, 'a'));
  EXPECT_EQ(tooLarge.status, VELTO_TOO_LARGE);
  EXPECT_EQ(tooLarge.output, R"({"code":"tooLarge"})");
  // C0 80 is an overlong encoding of NUL, which strict validation rejects.
  Reply utf8 = scopeTag(keys, "bad\xc0\x80");
  EXPECT_EQ(utf8.status, VELTO_BAD_ARGUMENT);
  EXPECT_EQ(utf8.output, R"({"code":"utf8"})");
  // A null name of length 0 is the empty name.
  Reply empty = callWith(velto_buf_free, velto_sync_scope_tag, keys.get(), nullptr, size_t{0});
  EXPECT_EQ(empty.status, VELTO_OK);
  EXPECT_EQ(empty.output, scopeTag(keys, "").output);
  // A null pointer with a nonzero length is refused as an argument error.
  EXPECT_EQ(callWith(velto_buf_free, velto_sync_scope_tag, keys.get(), nullptr, size_t{1}).output,
            R"({"code":"argument"})");
}

TEST(SyncKeysTest, FileIdsAreRandomTags) {
  Reply first = callWith(velto_buf_free, velto_sync_new_file_id);
  Reply second = callWith(velto_buf_free, velto_sync_new_file_id);
  ASSERT_EQ(first.status, VELTO_OK);
  EXPECT_TRUE(is_tag(first.output)) << first.output;
  EXPECT_TRUE(is_tag(second.output));
  // Each id comes from 16 fresh random bytes, so two ids in a row are expected to differ.
  EXPECT_NE(first.output, second.output);
}

}  // namespace
}  // namespace velto_core_test
