/*
 * Exercises sealed passwords through the C entry points velto_sync_seal_password and
 * velto_sync_open_password, checking each Reply's status, output and empty flag. Helpers wrap
 * those calls with a default origin and user, convert base64 both ways, and build frames with any
 * length field. craft seals such frames directly under the password key with a fixed nonce, so
 * opening can be tested on plaintexts the sealing side never makes. The tests cover determinism
 * and binding, output lengths, the base64 reader, the version check, plaintext checks, byte order
 * marks and the associated data layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "sync/core/aes_gcm.h"
#include "sync/core/standard_crypto.h"
#include "sync/core/sync_keys.h"
#include "sync/core/test_support.h"

namespace velto_core_test {
namespace {

const std::string kOrigin = "https://example.com";
const std::string kUser = "ada@example.com";

// Every argument goes over as a pointer and a size, so the views need no terminating zero.
Reply sealPassword(const TestKeys& keys, std::string_view password, std::string_view origin = kOrigin,
                   std::string_view user = kUser) {
  return callWith(velto_buf_free, velto_sync_seal_password, keys.get(), password.data(), password.size(),
                  origin.data(), origin.size(), user.data(), user.size());
}
Reply openPassword(const TestKeys& keys, std::string_view sealed, std::string_view origin = kOrigin,
                   std::string_view user = kUser) {
  return callWith(velto_buf_free, velto_sync_open_password, keys.get(), sealed.data(), sealed.size(),
                  origin.data(), origin.size(), user.data(), user.size());
}

// Dereferences the optional unchecked, so it only suits text known to decode.
std::vector<uint8_t> decode(const std::string& text) { return *velto::encoding::base64Decode(text); }
std::string encode(const std::vector<uint8_t>& bytes) { return velto::encoding::base64Encode(bytes); }

// A sealed password made directly with the password key and any nonce, for plaintexts the sealing
// side never makes.
std::string craft(const TestKeys& keys, std::vector<uint8_t> framed) {
  // The key derived here from the test entropy and the password-key label has to match the one
  // open_password uses, or every crafted case would fail authentication before reaching the
  // plaintext checks.
  auto key = velto_crypto::StandardCrypto::hkdf_sha256(keys.entropy(),
                                                       velto::crypto::view(velto_sync_core::labels::kPasswordKey));
  auto aad = velto_sync_core::StandardSyncKeys::password_associated_data(kOrigin, kUser);
  // Version byte 1, then a constant nonce: opening never checks how the nonce was made.
  std::vector<uint8_t> sealed = {1};
  std::vector<uint8_t> nonce(12, 0x17);
  sealed.insert(sealed.end(), nonce.begin(), nonce.end());
  sealed.insert(sealed.end(), framed.begin(), framed.end());
  // Room for the 16-byte tag, which the cipher writes. The frame starts at 13, after the version
  // and nonce.
  sealed.resize(sealed.size() + 16);
  std::span<uint8_t> all(sealed);
  EXPECT_TRUE(velto_crypto::aes256_gcm_seal_in_place(key.bytes(), nonce, aad->bytes(), all.subspan(13, framed.size()),
                                                     all.subspan(13 + framed.size())));
  return encode(sealed);
}

// The length field is given apart from the password, so a frame can claim more bytes than it
// holds.
std::vector<uint8_t> frame(uint32_t length, std::string_view password, size_t fill) {
  std::vector<uint8_t> out = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), password.begin(), password.end());
  out.insert(out.end(), fill, 0);
  return out;
}

TEST(SealedPasswordTest, SealingIsDeterministicAndBoundToEveryPart) {
  TestKeys keys(1), other(2);
  std::string sealed = sealPassword(keys, "hunter2").output;
  // The same keys and inputs give the same text, because the nonce comes from an HMAC of the
  // content.
  EXPECT_EQ(sealPassword(keys, "hunter2").output, sealed);
  EXPECT_NE(sealPassword(other, "hunter2").output, sealed);
  EXPECT_NE(sealPassword(keys, "hunter3").output, sealed);
  EXPECT_NE(sealPassword(keys, "hunter2", "https://example.org").output, sealed);
  EXPECT_NE(sealPassword(keys, "hunter2", kOrigin, "ada@example.org").output, sealed);
  EXPECT_EQ(openPassword(keys, sealed).output, "hunter2");

  // Origin and user name that run together to the same bytes but split elsewhere.
  std::string left = sealPassword(keys, "hunter2", "https://a.b", "cuser").output;
  std::string right = sealPassword(keys, "hunter2", "https://a.bc", "user").output;
  // They differ because the associated data holds the origin's length, 11 on the left and 12 on
  // the right.
  EXPECT_NE(left, right);
  EXPECT_EQ(openPassword(keys, left, "https://a.bc", "user").status, VELTO_AUTHENTICATION);

  // A wrong origin, user name or key all report authentication, with the same JSON body.
  Reply wrong[] = {openPassword(keys, sealed, "https://example.org"), openPassword(keys, sealed, kOrigin, "bob"),
                   openPassword(other, sealed)};
  for (const Reply& reply : wrong) {
    EXPECT_EQ(reply.status, VELTO_AUTHENTICATION);
    EXPECT_EQ(reply.output, R"({"code":"authentication"})");
  }
}

TEST(SealedPasswordTest, LengthsFollowTheTable) {
  TestKeys keys(1);
  struct Row {
    size_t password;
    size_t text;
    std::string ending;
  } rows[] = {{0, 84, "=="}, {28, 84, "=="}, {29, 124, ""}, {60, 124, ""}, {61, 168, "="}, {92, 168, "="}};
  for (const Row& row : rows) {
    std::string password(row.password, 'p');
    Reply sealed = sealPassword(keys, password);
    ASSERT_EQ(sealed.status, VELTO_OK);
    EXPECT_EQ(sealed.output.size(), row.text) << row.password;
    EXPECT_TRUE(sealed.output.ends_with(row.ending));
    // "=" may only appear as the trailing padding.
    EXPECT_EQ(sealed.output.find('='), row.ending.empty() ? std::string::npos : row.text - row.ending.size());
    EXPECT_EQ(decode(sealed.output)[0], 1);
    Reply opened = openPassword(keys, sealed.output);
    EXPECT_EQ(opened.status, VELTO_OK);
    EXPECT_EQ(opened.output, password);
    // An empty password opens to an empty output, flagged as such.
    EXPECT_EQ(opened.empty, password.empty());
  }
}

TEST(SealedPasswordTest, ReadsBase64ByItsOwnRules) {
  TestKeys keys(1);
  std::string sealed = sealPassword(keys, "hunter2").output;  // 61 bytes: ends in two leftover characters and "=="
  ASSERT_TRUE(sealed.ends_with("=="));
  std::string body = sealed.substr(0, sealed.size() - 2);
  // The second leftover character carries 4 bits that fill no byte; they don't count.
  std::string lowBits = body;
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Flipping the lowest bit of the last character's index changes only bits the decoder drops: two
  // leftover characters hold 12 bits, of which 8 make the last byte.
  lowBits.back() = alphabet[alphabet.find(lowBits.back()) ^ 1];

  struct Case {
    std::string text;
    velto_status status;
  } cases[] = {
      {sealed + "=", VELTO_OK},
      {sealed + "====", VELTO_OK},
      {lowBits + "==", VELTO_OK},
      {body, VELTO_FORMAT},                        // padding removed
      {body + "=", VELTO_FORMAT},                  // not enough of it
      {sealed.substr(0, 40) + "\n" + sealed.substr(40), VELTO_FORMAT},
      {sealed + "A", VELTO_FORMAT},                // something after the padding
      {body.substr(0, body.size() - 1) + "===", VELTO_FORMAT},  // one leftover character
      {"=" + sealed, VELTO_FORMAT},
      {"", VELTO_FORMAT},
      {"-_" + sealed.substr(2), VELTO_FORMAT},     // the URL-safe alphabet isn't this one
      {encode(std::vector<uint8_t>(32, 1)), VELTO_FORMAT},  // too short to be sealed
  };
  // Extra padding and changed unused bits still open. Missing, short or interrupted padding, a
  // line break, a single leftover character, a leading "=", an empty text, the URL-safe alphabet,
  // and 32 bytes (one short of the 33-byte minimum) are all format errors.
  for (const Case& c : cases) {
    Reply reply = openPassword(keys, c.text);
    EXPECT_EQ(reply.status, c.status) << c.text;
    if (c.status == VELTO_OK) {
      EXPECT_EQ(reply.output, "hunter2");
    }
    if (c.status == VELTO_FORMAT) {
      EXPECT_EQ(reply.output, R"({"code":"format"})");
    }
  }
}

TEST(SealedPasswordTest, AnotherVersionIsRefusedBeforeDecryption) {
  TestKeys keys(1);
  std::vector<uint8_t> bytes = decode(sealPassword(keys, "hunter2").output);
  // Version 2 is refused as a format error before the cipher is tried.
  bytes[0] = 2;
  EXPECT_EQ(openPassword(keys, encode(bytes)).status, VELTO_FORMAT);
  bytes[0] = 1;
  // Byte 20 lies in the encrypted frame, which starts at 13. With the version restored, the change
  // reaches the cipher and fails authentication.
  bytes[20] ^= 1;
  EXPECT_EQ(openPassword(keys, encode(bytes)).status, VELTO_AUTHENTICATION);
}

TEST(SealedPasswordTest, OpensOnlySoundPlaintexts) {
  TestKeys keys(1);
  struct Case {
    std::vector<uint8_t> framed;
    velto_status status;
    std::string password;
  } cases[] = {
      {frame(5, "abcde", 0), VELTO_OK, "abcde"},  // the fill isn't checked
      {frame(0, "", 0), VELTO_OK, ""},
      {frame(6, "abcde", 0), VELTO_FORMAT, ""},   // the length runs past the plaintext
      {frame(2, "\xc3\x28", 26), VELTO_FORMAT, ""},  // not UTF-8
      {frame(6, "\xef\xbb\xbf\xef\xbb\xbf", 22), VELTO_OK, "\xef\xbb\xbf"},  // only one U+FEFF goes
  };
  // The fill isn't checked, so a bare 9-byte frame with no padding opens. A 6-byte claim over 5
  // bytes runs past the frame, and 0xC3 followed by 0x28 isn't valid UTF-8. Of two leading byte
  // order marks, only the first is removed.
  for (const Case& c : cases) {
    Reply reply = openPassword(keys, craft(keys, c.framed));
    EXPECT_EQ(reply.status, c.status);
    if (c.status == VELTO_OK) {
      EXPECT_EQ(reply.output, c.password);
    }
  }
}

TEST(SealedPasswordTest, ALeadingByteOrderMarkIsDroppedOnOpening) {
  TestKeys keys(1);
  // Sealing keeps the byte order mark, so the text differs from sealing "secret", yet both open to
  // "secret".
  Reply sealed = sealPassword(keys, "\xef\xbb\xbfsecret");
  EXPECT_NE(sealed.output, sealPassword(keys, "secret").output);
  EXPECT_EQ(openPassword(keys, sealed.output).output, "secret");
}

TEST(SealedPasswordTest, AssociatedDataCarriesTheOriginLength) {
  auto aad = velto_sync_core::StandardSyncKeys::password_associated_data("ab", "c");
  ASSERT_TRUE(aad.ok());
  // 20 bytes: the 4-byte magic, the 8-byte label, "/", the origin length 2 as 4 bytes big-endian,
  // then "ab" and "c" with no separator.
  EXPECT_EQ(aad->text(), std::string("QMS1password/\0\0\0\2abc", 20));
}

}  // namespace
}  // namespace velto_core_test
