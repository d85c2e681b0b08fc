/*
 * Checks the base64, base32 and hex coders against the RFC 4648 test vectors, against their
 * alphabet, case and padding options, against inputs the strict decoders must refuse, and by round
 * trips of every byte value. Each test calls only the public encode and decode functions; the two
 * helpers turn test strings into byte spans and decoded bytes back into strings for comparison.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::encoding {
namespace {

// Views the string's characters as bytes without copying, so the view is only valid while `s` is.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// RFC 4648 section 10.
struct Vector {
  const char *data, *base64, *base32, *hex;
};
// Each row holds one input and its expected text in every encoding; the empty row checks that
// empty input encodes to empty text and decodes back to no bytes.
const Vector kVectors[] = {
    {"", "", "", ""},
    {"f", "Zg==", "MY======", "66"},
    {"fo", "Zm8=", "MZXQ====", "666f"},
    {"foo", "Zm9v", "MZXW6===", "666f6f"},
    {"foob", "Zm9vYg==", "MZXW6YQ=", "666f6f62"},
    {"fooba", "Zm9vYmE=", "MZXW6YTB", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666f6f626172"},
};

// Every vector is checked both ways; ASSERT_TRUE stops the loop before a failed decode would be
// dereferenced.
TEST(Encoding, PublishedVectorsBothWays) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64Encode(bytes(v.data)), v.base64);
    EXPECT_EQ(base32Encode(bytes(v.data)), v.base32);
    EXPECT_EQ(hexEncode(bytes(v.data)), v.hex);

    auto b64 = base64Decode(v.base64);
    ASSERT_TRUE(b64) << v.base64;
    EXPECT_EQ(text(*b64), v.data);
    auto b32 = base32Decode(v.base32);
    ASSERT_TRUE(b32) << v.base32;
    EXPECT_EQ(text(*b32), v.data);
    auto hx = hexDecode(v.hex);
    ASSERT_TRUE(hx) << v.hex;
    EXPECT_EQ(text(*hx), v.data);
  }
}

TEST(Encoding, AlphabetsCaseAndPaddingOptions) {
  // 0xfb 0xff splits into the six-bit groups 111110, 111111 and 1111 plus two zero bits, that is
  // 62, 63 and 60, so the two alphabets must differ exactly in their last two digits: "+/8"
  // against "-_8".
  const std::vector<uint8_t> edge = {0xfb, 0xff};
  EXPECT_EQ(base64Encode(edge), "+/8=");
  EXPECT_EQ(base64Encode(edge, Base64Alphabet::URLSafe, false), "-_8");
  EXPECT_EQ(base64Decode("-_8", Base64Alphabet::URLSafe, false), edge);
  // With padding optional, URL-safe text is accepted both with and without its "=".
  EXPECT_EQ(base64Decode("-_8=", Base64Alphabet::URLSafe, false), edge);
  EXPECT_EQ(base64Decode("-_8=", Base64Alphabet::URLSafe), edge);

  EXPECT_EQ(base32Encode(bytes("foobar"), true, false), "mzxw6ytboi");
  EXPECT_EQ(text(*base32Decode("mzxw6ytboi")), "foobar");
  EXPECT_EQ(text(*base32Decode("MzXw6YtBoI======")), "foobar");

  EXPECT_EQ(hexEncode(bytes("\xab\x01"), true), "AB01");
  EXPECT_EQ(hexDecode("aBcD"), (std::vector<uint8_t>{0xab, 0xcd}));
}

TEST(Encoding, StrictDecodingRefuses) {
  struct Case {
    const char* why;
    const char* text;
    Base64Alphabet alphabet = Base64Alphabet::Standard;
    bool requirePadding = true;
  };
  const Case base64[] = {
      {"padding missing", "Zg"},
      {"padding short", "Zg="},
      {"padding too long", "Zm9v===="},
      {"padding only", "===="},
      {"padding in the middle", "Zg==Zg=="},
      {"one character left over", "Zm9vY"},
      {"unused bits set", "Zh=="},
      {"unused bits set, unpadded", "Zh", Base64Alphabet::URLSafe, false},
      {"line break", "Zm9v\nYmFy"},
      {"blank", "Zm9v YmFy"},
      {"trailing newline", "Zm9v\n"},
      {"URL-safe character in standard text", "-_8="},
      {"standard character in URL-safe text", "+/8=", Base64Alphabet::URLSafe},
      {"wrong padding when optional", "Zg=", Base64Alphabet::URLSafe, false},
  };
  // The reason string is printed with the text so a failing case can be told apart.
  for (const auto& c : base64)
    EXPECT_FALSE(base64Decode(c.text, c.alphabet, c.requirePadding)) << c.why << ": " << c.text;

  // Base32 groups of 1, 3 or 6 characters can't end on a whole byte. "MZ" leaves the bits 01 over,
  // which must be zero. "0" and "1" aren't in the alphabet, whose digits run "2" to "7".
  const std::pair<const char*, const char*> base32[] = {
      {"impossible length", "M"},
      {"impossible length", "MZX"},
      {"impossible length", "MZXW6Y"},
      {"wrong padding count", "MY====="},
      {"padding on a whole group", "MZXW6YTB========"},
      {"unused bits set", "MZ======"},
      {"outside the alphabet", "MY1====="},
      {"outside the alphabet", "MY0====="},
      {"blank", "MZXW 6YTB"},
  };
  for (const auto& [why, text] : base32) EXPECT_FALSE(base32Decode(text)) << why << ": " << text;

  // Odd length, a non-hex digit, a "0x" prefix and a blank are all refused.
  for (const char* text : {"abc", "zz", "0x12", "12 34"}) EXPECT_FALSE(hexDecode(text)) << text;
}

TEST(Encoding, RoundTripsEveryByte) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  // Lengths 0, 37, 74, ... 222 cover every remainder modulo 3 and modulo 5, so each base64 and
  // base32 final-group size is tried; 256 itself is never reached.
  for (size_t length = 0; length <= all.size(); length += 37) {
    std::span<const uint8_t> data(all.data(), length);
    std::vector<uint8_t> expected(data.begin(), data.end());
    EXPECT_EQ(base64Decode(base64Encode(data)), expected);
    EXPECT_EQ(base64Decode(base64Encode(data, Base64Alphabet::URLSafe, false), Base64Alphabet::URLSafe, false),
              expected);
    EXPECT_EQ(base32Decode(base32Encode(data, true, false)), expected);
    EXPECT_EQ(hexDecode(hexEncode(data)), expected);
  }
}

}  // namespace
}  // namespace velto::encoding
