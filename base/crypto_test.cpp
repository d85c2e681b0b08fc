/*
 * Checks the crypto wrappers against known-answer vectors written as hex, and against inputs they
 * must refuse. Small helpers turn hex into bytes and back through the encoding module, so each
 * expected value is compared as a lowercase hex string, and hex() also flags any malformed literal
 * as a failure. Table-driven cases carry a name that is streamed into each assertion to identify
 * the failing row. The CBC tests build their own ciphertexts with a padding-free encryptor, which
 * lets each test choose the decrypted last block and therefore its padding.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "base/encoding.h"

namespace velto::crypto {
namespace {

// Decodes a hex literal; a bad literal records a failure and yields empty bytes instead of
// aborting the test.
Bytes hex(std::string_view text) {
  auto bytes = encoding::hexDecode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}
// Lowercase hex, matching the form of the expected strings.
std::string hexOf(ByteView bytes) { return encoding::hexEncode(bytes); }
std::string hexOf(const SecretBytes& bytes) { return encoding::hexEncode(view(bytes)); }
Bytes repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }
// Consecutive bytes from `from` to `to` inclusive, with an int counter so that to = 0xff ends
// instead of wrapping; counting(0xf0, 0xf9) yields ten bytes.
Bytes counting(uint8_t from, uint8_t to) {
  Bytes out;
  for (int b = from; b <= to; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(Crypto, SHA256) {
  // The empty input goes through ptr()'s non-null substitute inside sha256.
  EXPECT_EQ(hexOf(sha256(view("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexOf(sha256(view(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// One HMAC case: key bytes, message text and the expected tag in hex.
struct MACCase {
  const char* name;
  Bytes key;
  std::string data;
  const char* mac;
};

TEST(Crypto, HMACSHA256) {
  const MACCase cases[] = {
      {"short key", repeat(0x0b, 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"text key", Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"key longer than a block", repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // The 131-byte key is longer than SHA-256's 64-byte block, which exercises the path where HMAC
  // hashes the key first.
  for (const auto& c : cases) EXPECT_EQ(hexOf(hmacSHA256(c.key, view(c.data))), c.mac) << c.name;
}

// Key, salt, info and output length, with the expected output keying material in hex.
struct HKDFCase {
  const char* name;
  Bytes key, salt, info;
  size_t length;
  const char* okm;
};

TEST(Crypto, HKDFSHA256) {
  // Lengths 42 and 82 are not multiples of 32, so the last expansion block is cut short; the third
  // case passes empty salt and info, which hkdfSHA256 leaves out of its parameters.
  const HKDFCase cases[] = {
      {"basic", repeat(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", repeat(0x0b, 22), {}, {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    auto okm = hkdfSHA256(c.key, c.salt, c.info, c.length);
    ASSERT_TRUE(okm.ok()) << c.name << ": " << okm.error();
    EXPECT_EQ(hexOf(*okm), c.okm) << c.name;
  }
  // 8161 is one byte over the 255 * 32 limit; zero is refused as well.
  EXPECT_FALSE(hkdfSHA256(repeat(1, 32), {}, {}, 255 * 32 + 1).ok());
  EXPECT_FALSE(hkdfSHA256(repeat(1, 32), {}, {}, 0).ok());
}

// sha256 selects pbkdf2HMACSHA256 instead of pbkdf2HMACSHA1.
struct PBKDF2Case {
  const char* name;
  bool sha256;
  std::string password, salt;
  uint32_t iterations;
  size_t length;
  const char* key;
};

TEST(Crypto, PBKDF2) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes in the string's size so they reach PBKDF2; length 25
  // needs a second SHA-1 block, and 16 truncates the first.
  const PBKDF2Case cases[] = {
      {"sha1 1", false, "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"sha1 2", false, "password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"sha1 4096", false, "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"sha1 long", false, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"sha1 embedded zero", false, "pass\0word"s, "sa\0lt"s, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
      {"sha256 1", true, "password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"sha256 4096", true, "password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  for (const auto& c : cases) {
    auto key = c.sha256 ? pbkdf2HMACSHA256(view(c.password), view(c.salt), c.iterations, c.length)
                        : pbkdf2HMACSHA1(view(c.password), view(c.salt), c.iterations, c.length);
    ASSERT_TRUE(key.ok()) << c.name << ": " << key.error();
    EXPECT_EQ(hexOf(*key), c.key) << c.name;
  }
  // Zero iterations fails pbkdf2's range check.
  EXPECT_FALSE(pbkdf2HMACSHA256(view("password"), view("salt"), 0, 32).ok());
}

// SHA-384 (FIPS 180-2's "abc") and PBKDF2 with the wider HMACs.
TEST(Crypto, SHA384AndWiderPBKDF2) {
  EXPECT_EQ(hexOf(sha384(view("abc"))),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  // 48 and 64 bytes are exactly one block of SHA-384 and of SHA-512.
  auto k384 = pbkdf2HMACSHA384(view("password"), view("salt"), 4096, 48);
  ASSERT_TRUE(k384.ok());
  EXPECT_EQ(hexOf(*k384),
            "559726be38db125bc85ed7895f6e3cf574c7a01c080c3447db1e8a76764deb3c307b94853fbe424f6488c5f4f1289626");
  auto k512 = pbkdf2HMACSHA512(view("password"), view("salt"), 4096, 64);
  ASSERT_TRUE(k512.ok());
  EXPECT_EQ(hexOf(*k512),
            "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
            "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5");
}

// McGrew-Viega test cases for a 256-bit key.
struct GCMCase {
  // Every field is hex text; ciphertext and tag are kept apart and concatenated to compare with
  // the seal output.
  const char* name;
  const char *key, *nonce, *plaintext, *aad, *ciphertext, *tag;
};
// The cases cover an empty plaintext that seals to the tag alone, one block, 64 bytes, and 60
// bytes that end mid-block with 20 bytes of aad.
const GCMCase kGCMCases[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"partial block with aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Crypto, AES256GCMVectors) {
  for (const auto& c : kGCMCases) {
    // Seals each vector and compares it with ciphertext||tag, then opens the sealed output to
    // check the round trip.
    auto sealed = aes256GCMSeal(hex(c.key), hex(c.nonce), hex(c.plaintext), hex(c.aad));
    ASSERT_TRUE(sealed.ok()) << c.name << ": " << sealed.error();
    EXPECT_EQ(hexOf(*sealed), std::string(c.ciphertext) + c.tag) << c.name;
    auto opened = aes256GCMOpen(hex(c.key), hex(c.nonce), *sealed, hex(c.aad));
    ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error();
    EXPECT_EQ(hexOf(*opened), c.plaintext) << c.name;
  }
}

TEST(Crypto, AES256GCMRefusesAlteredInput) {
  // Uses the case with aad so the aad rows have bytes to alter; index 5 falls within its 20 bytes.
  const GCMCase& c = kGCMCases[3];
  const Bytes key = hex(c.key), nonce = hex(c.nonce), aad = hex(c.aad);
  const Bytes sealed = hex(std::string(c.ciphertext) + c.tag);
  // Takes the vector by value and returns a copy with the low bit of one byte flipped.
  auto flipped = [](Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  struct Tamper {
    const char* name;
    Bytes key, nonce, sealed, aad;
  };
  // Every row must fail with the message "authentication", including the 15-byte input that
  // aes256GCMOpen rejects before decrypting because it is shorter than a tag.
  const Tamper cases[] = {
      {"ciphertext byte", key, nonce, flipped(sealed, 0), aad},
      {"tag byte", key, nonce, flipped(sealed, sealed.size() - 1), aad},
      {"wrong key", flipped(key, 31), nonce, sealed, aad},
      {"wrong nonce", key, flipped(nonce, 0), sealed, aad},
      {"wrong aad", key, nonce, sealed, flipped(aad, 5)},
      {"missing aad", key, nonce, sealed, {}},
      {"truncated", key, nonce, Bytes(sealed.begin(), sealed.end() - 1), aad},
      {"shorter than a tag", key, nonce, Bytes(sealed.begin(), sealed.begin() + 15), aad},
  };
  for (const auto& t : cases) {
    auto opened = aes256GCMOpen(t.key, t.nonce, t.sealed, t.aad);
    ASSERT_FALSE(opened.ok()) << t.name;
    EXPECT_EQ(opened.error(), "authentication") << t.name;
  }
  // Wrong parameter sizes, a 16-byte key or a 16-byte nonce, fail with other errors.
  EXPECT_FALSE(aes256GCMSeal(repeat(0, 16), nonce, {}, {}).ok());
  EXPECT_FALSE(aes256GCMSeal(key, repeat(0, 16), {}, {}).ok());
}

// Raw AES-128-CBC without padding, to build ciphertexts whose last block is chosen by the test.
Bytes cbcEncryptRaw(const Bytes& key, const Bytes& iv, const Bytes& plaintext) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // One spare block is reserved, then the buffer is cut to the bytes actually written, which with
  // padding off equals the plaintext length.
  Bytes out(plaintext.size() + 16);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Key and IV shared by the CBC tests.
const Bytes kCBCKey = hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kCBCIV = hex("000102030405060708090a0b0c0d0e0f");

TEST(Crypto, AES128CBCDecryptsPublishedVector) {
  // The published vector has no padding: it is extended by one full block of padding, which in
  // CBC is the encryption of sixteen 0x10 bytes chained to the last published block.
  const std::string plaintext =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b"
      "17ad2b417be66c3710";
  Bytes ciphertext = hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac"
      "09120eca307586e1a7");
  // The last published ciphertext block serves as the IV when encrypting the padding block, which
  // is how CBC chains one block to the next.
  Bytes lastBlock(ciphertext.end() - 16, ciphertext.end());
  Bytes padding = cbcEncryptRaw(kCBCKey, lastBlock, repeat(0x10, 16));
  ciphertext.insert(ciphertext.end(), padding.begin(), padding.end());

  // Decryption must strip the whole appended padding block and give back the published plaintext.
  auto decrypted = aes128CBCDecrypt(kCBCKey, kCBCIV, ciphertext);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  EXPECT_EQ(hexOf(*decrypted), plaintext);
}

TEST(Crypto, AES128CBCPadding) {
  struct Case {
    const char* name;
    const char* lastBlock;  // the final plaintext block before encryption
    int kept;               // bytes left after removing the padding, or -1 for a refusal
  };
  // Each block is encrypted alone under kCBCIV. Tails of 01, 030303 and a full block of 10 keep
  // 15, 13 and 0 bytes. 00 and 11 are out of range, and the last two rows each have one wrong byte
  // inside the claimed padding, the far one at the first position of a 16-byte pad.
  const Case cases[] = {
      {"one byte of padding", "41414141414141414141414141414101", 15},
      {"three bytes", "41414141414141414141414141030303", 13},
      {"a whole block", "10101010101010101010101010101010", 0},
      {"zero", "41414141414141414141414141414100", -1},
      {"longer than a block", "41414141414141414141414141414111", -1},
      {"inconsistent bytes", "41414141414141414141414141020303", -1},
      {"inconsistent far byte", "01101010101010101010101010101010", -1},
  };
  for (const auto& c : cases) {
    auto decrypted = aes128CBCDecrypt(kCBCKey, kCBCIV, cbcEncryptRaw(kCBCKey, kCBCIV, hex(c.lastBlock)));
    if (c.kept < 0) {
      EXPECT_FALSE(decrypted.ok()) << c.name;
    } else {
      ASSERT_TRUE(decrypted.ok()) << c.name << ": " << decrypted.error();
      // The expected text is the first `kept` bytes of the block, which is 2 * kept hex digits.
      EXPECT_EQ(hexOf(*decrypted), std::string(c.lastBlock).substr(0, static_cast<size_t>(c.kept) * 2)) << c.name;
    }
  }
  // 15 bytes is not a whole block, and empty input is refused as well.
  EXPECT_FALSE(aes128CBCDecrypt(kCBCKey, kCBCIV, repeat(0, 15)).ok());
  EXPECT_FALSE(aes128CBCDecrypt(kCBCKey, kCBCIV, {}).ok());
}

TEST(Crypto, RandomBytesAndComparison) {
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two 32-byte draws are expected to differ.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(randomBytes(0).ok());

  EXPECT_TRUE(constantTimeEqual(*a, *a));
  EXPECT_FALSE(constantTimeEqual(*a, *b));
  // Different lengths compare unequal; two empty views compare equal.
  EXPECT_FALSE(constantTimeEqual(view("abc"), view("ab")));
  EXPECT_TRUE(constantTimeEqual(view(""), view("")));
}

}  // namespace
}  // namespace velto::crypto
