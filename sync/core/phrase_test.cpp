/*
 * Tests the phrase conversions through the C interface: published vectors in both directions, a
 * round trip of fresh entropy, the many ways a phrase may be typed, the exact error detail for
 * each failure, argument limits, and the word list itself. Each call goes through callWith with
 * velto_buf_free, and its Reply is checked by status and output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "sync/core/english.h"
#include "sync/core/test_support.h"
#include "sync/core/velto_core.h"

namespace velto_core_test {
namespace {

// Passes the bytes and their count unchanged, so wrong sizes reach the interface as they are.
Reply toPhrase(const std::vector<uint8_t>& entropy) {
  return callWith(velto_buf_free, velto_phrase_from_entropy, entropy.data(), entropy.size());
}
Reply toEntropy(std::string_view phrase) {
  return callWith(velto_buf_free, velto_phrase_to_entropy, phrase.data(), phrase.size());
}
std::string hex(std::string_view bytes) {
  return velto::encoding::hexEncode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}
// Dereferences the decoded result directly, so the text must be valid hex.
std::vector<uint8_t> unhex(std::string_view text) { return *velto::encoding::hexDecode(text); }
// Joins copies with single blanks: repeat("zoo", 2) is "zoo zoo".
std::string repeat(std::string_view word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + std::string(word);
  return out;
}

// Published BIP-39 English vectors for 256-bit entropy.
struct Vector {
  const char* entropy;
  std::string phrase;
};
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> all = {
      {"0000000000000000000000000000000000000000000000000000000000000000", repeat("abandon", 23) + " art"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful legal "
       "winner thank year wave sausage worth title"},
      {"8080808080808080808080808080808080808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
       "avoid letter advice cage absurd amount doctor acoustic bless"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo", 23) + " vote"},
      {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
       "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
       "maple dilemma loan word shrug inflict delay length"},
      {"9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
       "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol speed nation flash "
       "devote level hobby quick inner drive ghost inside"},
      {"066dca1a2bb7e8a1db2832148ce9933eea0f3ac9548d793112d9a95c9407efad",
       "all hour make first leader extend hole alien behind guard gospel lava path output census museum junior "
       "mass reopen famous sing advance salt reform"},
      {"f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f",
       "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen patrol "
       "group space point ten exist slush involve unfold"},
  };
  return all;
}

// The fifth published vector, kept apart as the phrase that the reading tests alter.
const char* kHamster =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel tennis "
    "maple dilemma loan word shrug inflict delay length";
const char* kHamsterEntropy = "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c";

// Splits on single blanks and keeps empty pieces. For "ab cd", at goes 0, 3, then 6, past the end,
// giving ab and cd. For "" the loop runs once, because at may equal the size, giving one empty
// string.
std::vector<std::string> words(std::string_view phrase) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= phrase.size()) {
    size_t end = std::min(phrase.find(' ', at), phrase.size());
    out.emplace_back(phrase.substr(at, end - at));
    at = end + 1;
  }
  return out;
}
std::string join(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? std::string(separator) : "") + list[i];
  return out;
}

// Each vector is checked both ways: entropy to the exact phrase, then the phrase back to the same
// hex.
TEST(PhraseTest, PublishedVectorsEncodeAndReadBack) {
  for (const Vector& vector : vectors()) {
    Reply phrase = toPhrase(unhex(vector.entropy));
    ASSERT_EQ(phrase.status, VELTO_OK);
    EXPECT_EQ(phrase.output, vector.phrase) << vector.entropy;

    Reply entropy = toEntropy(vector.phrase);
    ASSERT_EQ(entropy.status, VELTO_OK) << entropy.output;
    EXPECT_EQ(hex(entropy.output), vector.entropy);
  }
}

TEST(PhraseTest, GeneratedEntropyRoundTrips) {
  // Two draws are compared to catch a source that repeats; 32 random bytes matching by chance is
  // not expected.
  Reply first = callWith(velto_buf_free, velto_phrase_generate_entropy);
  Reply second = callWith(velto_buf_free, velto_phrase_generate_entropy);
  ASSERT_EQ(first.status, VELTO_OK);
  ASSERT_EQ(first.output.size(), 32u);
  EXPECT_NE(first.output, second.output);
  Reply phrase = toPhrase(bytesOf(first.output));
  EXPECT_EQ(words(phrase.output).size(), 24u);
  // The phrase read back must give the very bytes it came from.
  EXPECT_EQ(toEntropy(phrase.output).output, first.output);
}

TEST(PhraseTest, ReadsThePhraseHoweverItIsTyped) {
  std::vector<std::string> list = words(kHamster);
  std::vector<std::string> numbered, shortened, upper;
  for (size_t i = 0; i < list.size(); ++i) {
    numbered.push_back(std::to_string(i + 1) + ". " + list[i]);
    // Four letters is the shortest prefix the reader accepts; four-letter words such as book stay
    // whole.
    shortened.push_back(list[i].substr(0, 4));
    std::string shout = list[i];
    // Subtracting 32 upper-cases here only because every word of this phrase is lower-case ASCII.
    for (char& c : shout) c = static_cast<char>(c - 32);
    upper.push_back(shout);
  }
  // Every form must read back to the same entropy: separators of any kind and count, numbering and
  // dashes all vanish as non-letters.
  const std::string forms[] = {
      join(upper, " "),
      "  " + join(list, "   \n\t") + "\n",
      join(list, ", "),
      join(numbered, "\n"),
      join(shortened, " "),
      join(list, "-"),
      // Non-letters of other scripts separate too: a no-break space, an em dash, an ideographic space.
      join(list, "\u00a0\u2014\u3000"),
      // So does a letter that has no case and isn't a lower-case letter (Hebrew alef).
      join(list, "\u05d0"),
      // A capital letter outside ASCII maps to its lower-case form: U+212A KELVIN SIGN is "k".
      std::string(kHamster).replace(std::string(kHamster).find("book"), 4, "boo\u212a"),
  };
  for (const std::string& form : forms) {
    Reply entropy = toEntropy(form);
    ASSERT_EQ(entropy.status, VELTO_OK) << form << " " << entropy.output;
    EXPECT_EQ(hex(entropy.output), kHamsterEntropy) << form;
  }
}

TEST(PhraseTest, ReportsTheFirstProblemExactly) {
  std::vector<std::string> list = words(kHamster);
  // Replaces one word and rejoins with single blanks, so only that word can be wrong.
  auto with = [&](size_t index, const std::string& word) {
    std::vector<std::string> changed = list;
    changed[index] = word;
    return join(changed, " ");
  };
  std::vector<std::string> swapped = list;
  std::swap(swapped[0], swapped[1]);
  // An empty detail marks a case expected to succeed. Digits are separators, so twenty-four
  // numbers give no words at all. Swapping two valid words, or repeating abandon, keeps every word
  // known and fails only on the checksum.
  struct Case {
    std::string phrase;
    std::string detail;
  } cases[] = {
      {join(std::vector<std::string>(list.begin(), list.end() - 1), " "), R"({"code":"wordCount","count":23})"},
      {std::string(kHamster) + " zoo", R"({"code":"wordCount","count":25})"},
      {"", R"({"code":"wordCount","count":0})"},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24", R"({"code":"wordCount","count":0})"},
      {with(0, "hamsterz"), R"({"code":"unknownWord","index":0})"},  // a list word with a letter added
      {with(23, "lengthy"), R"({"code":"unknownWord","index":23})"},
      {with(5, "del"), R"({"code":"unknownWord","index":5})"},  // three letters must be a whole word
      {with(5, "dela"), ""},                                    // four are enough ("delay")
      {with(3, "dut\u00e9"), R"({"code":"unknownWord","index":3})"},  // é is a lower-case letter of the word
      // The full mapping of U+0130 is "i" and a combining dot, which splits the word.
      {with(21, "\u0130nflict"), R"({"code":"wordCount","count":25})"},
      {with(2, "qqqq"), R"({"code":"unknownWord","index":2})"},
      {join(swapped, " "), R"({"code":"checksum"})"},
      {repeat("abandon", 24), R"({"code":"checksum"})"},
  };
  for (const Case& c : cases) {
    Reply reply = toEntropy(c.phrase);
    if (c.detail.empty()) {
      EXPECT_EQ(reply.status, VELTO_OK) << c.phrase;
      continue;
    }
    EXPECT_EQ(reply.status, VELTO_PHRASE_ERROR) << c.phrase;
    EXPECT_EQ(reply.output, c.detail) << c.phrase;
  }
}

TEST(PhraseTest, ChecksArgumentsBeforeReading) {
  // Padding with blanks reaches 4096 bytes, which is accepted; one more byte is refused as too
  // large before any reading.
  std::string padded = kHamster;
  padded.resize(4096, ' ');
  EXPECT_EQ(toEntropy(padded).status, VELTO_OK);
  padded.push_back(' ');
  Reply tooLarge = toEntropy(padded);
  EXPECT_EQ(tooLarge.status, VELTO_TOO_LARGE);
  EXPECT_EQ(tooLarge.output, R"({"code":"tooLarge"})");

  // A trailing 0xff byte is not valid UTF-8 and is refused with "utf8" rather than read as a
  // separator.
  Reply utf8 = toEntropy(std::string(kHamster) + "\xff");
  EXPECT_EQ(utf8.status, VELTO_BAD_ARGUMENT);
  EXPECT_EQ(utf8.output, R"({"code":"utf8"})");
  // A null pointer with a nonzero length is an argument error.
  EXPECT_EQ(callWith(velto_buf_free, velto_phrase_to_entropy, nullptr, size_t{5}).output, R"({"code":"argument"})");

  // Entropy must be exactly 32 bytes; one short, one over and empty are all refused.
  for (size_t size : {31, 33, 0}) {
    Reply reply = toPhrase(std::vector<uint8_t>(size, 1));
    EXPECT_EQ(reply.status, VELTO_BAD_ARGUMENT) << size;
    EXPECT_EQ(reply.output, R"({"code":"argument"})");
  }
  // A null entropy pointer is refused even with the right length.
  EXPECT_EQ(callWith(velto_buf_free, velto_phrase_from_entropy, nullptr, size_t{32}).status, VELTO_BAD_ARGUMENT);
}

TEST(PhraseTest, WordListIsThePublishedOne) {
  std::string list;
  // Each word is followed by a newline, the last one included, to match the file's layout byte for
  // byte.
  for (std::string_view word : velto_sync_core::ENGLISH) list += std::string(word) + "\n";
  // SHA-256 of the published English list file.
  EXPECT_EQ(velto::encoding::hexEncode(velto::crypto::sha256(velto::crypto::view(list))),
            "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

}  // namespace
}  // namespace velto_core_test
