/*
 * Converts between 32 bytes of entropy and a 24-word phrase. The entropy plus one checksum byte
 * give 264 bits, read as 24 indices of 11 bits into the English list. Reading back splits typed
 * text into lower-case words, looks each word up, rebuilds the bits and checks the final byte.
 */
#include "sync/core/phrase.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/crypto.h"
#include "sync/core/english.h"
#include "sync/core/standard_crypto.h"

namespace velto_sync_core {

using velto_crypto::StandardCrypto;

namespace {

// 33 bytes are 264 bits, exactly 24 words of 11 bits, so the last word's low eight bits are the
// checksum byte.
constexpr size_t kBitsSize = kEntropySize + 1;  // the entropy and its checksum byte

uint8_t checksum(std::span<const uint8_t> entropy) { return StandardCrypto::sha256(entropy)[0]; }

// Bits are numbered from the top of each byte. For example, word 1 covers bits 11 to 21: the low
// five bits of byte 1, then the top six bits of byte 2.
size_t index_at(const Wiping& bits, size_t word) {
  size_t value = 0;
  for (size_t bit = word * 11; bit < word * 11 + 11; ++bit)
    value = (value << 1) | ((bits[bit / 8] >> (7 - bit % 8)) & 1);
  return value;
}

// This only sets bits, so each word's span must start clear.
void put_index(Wiping& bits, size_t word, size_t value) {
  for (size_t i = 0; i < 11; ++i) {
    size_t bit = word * 11 + i;
    if ((value >> (10 - i)) & 1) bits[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  }
}

// Splits the text into runs of lower-case letters after lower-case mapping; everything else
// separates words.
class WordReader {
 public:
  // U8_NEXT yields a negative code point for a malformed sequence. The final close() keeps a word
  // that runs to the end of the text.
  std::vector<Wiping> read(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
      UChar32 c;
      U8_NEXT(bytes, at, length, c);
      if (c < 0) {
        close();  // not reached for checked text; a malformed sequence separates like any non-letter
      } else if (c < 0x80) {
        ascii(static_cast<char>(c));
      } else {
        other(c);
      }
    }
    close();
    return std::move(words_);
  }

 private:
  void ascii(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c >= 'a' && c <= 'z') {
      current_.push_back(static_cast<uint8_t>(c));
    } else {
      close();
    }
  }

  // The default (locale-independent) full lower-case mapping may give up to three characters.
  void other(UChar32 c) {
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, c);
    UChar mapped[8];
    UErrorCode error = U_ZERO_ERROR;
    // The empty locale gives the root mapping. When the mapping fails or needs more than eight
    // units, the character is kept as it was.
    int32_t mappedLength = u_strToLower(mapped, 8, source, sourceLength, "", &error);
    if (U_FAILURE(error) || mappedLength > 8) {
      mapped[0] = source[0];
      mapped[1] = source[1];
      mappedLength = sourceLength;
    }
    for (int32_t i = 0; i < mappedLength;) {
      UChar32 lower;
      U16_NEXT(mapped, i, mappedLength, lower);
      // Each mapped character is judged on its own. U+0130 maps to "i" and a combining dot, which
      // is no letter, so the word splits there; a caseless letter such as Hebrew alef also
      // separates.
      if (u_charType(lower) == U_LOWERCASE_LETTER) {
        uint8_t utf8[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(utf8, n, lower);
        current_.append(utf8, static_cast<size_t>(n));
        velto::wipe(utf8, sizeof utf8);
      } else {
        close();
      }
    }
    velto::wipe(source, sizeof source);
    velto::wipe(mapped, sizeof mapped);
  }

  void close() {
    if (!current_.empty()) words_.push_back(std::move(current_));
    current_ = Wiping();
  }

  std::vector<Wiping> words_;
  Wiping current_;
};

// The index of a typed word: an exact list word, or a prefix of four or more letters of one.
std::optional<size_t> lookup(std::string_view word) {
  // lower_bound needs ENGLISH sorted. Four or more letters match the first list word they begin. A
  // word with letters added, like "hamsterz", lands past its list word and fails.
  auto found = std::lower_bound(ENGLISH.begin(), ENGLISH.end(), word);
  if (found != ENGLISH.end() && *found == word) return static_cast<size_t>(found - ENGLISH.begin());
  if (word.size() >= 4 && found != ENGLISH.end() && found->starts_with(word))
    return static_cast<size_t>(found - ENGLISH.begin());
  return std::nullopt;
}

}  // namespace

Outcome<Wiping, SyncError> generate_entropy() {
  Wiping entropy(kEntropySize);
  if (!velto::crypto::randomBytes(entropy.data(), entropy.size())) return SyncError::Random;
  return entropy;
}

Wiping phrase_from_entropy(std::span<const uint8_t, kEntropySize> entropy) {
  Wiping bits(kBitsSize);
  std::copy(entropy.begin(), entropy.end(), bits.data());
  bits[kEntropySize] = checksum(entropy);

  size_t indices[kPhraseWords];
  // Starts at 23 for the blanks between words, so the buffer is sized exactly before any append.
  size_t length = kPhraseWords - 1;
  for (size_t i = 0; i < kPhraseWords; ++i) {
    indices[i] = index_at(bits, i);
    length += ENGLISH[indices[i]].size();
  }
  Wiping text = Wiping::with_capacity(length);
  for (size_t i = 0; i < kPhraseWords; ++i) {
    if (i > 0) text.push_back(' ');
    text.append(ENGLISH[indices[i]]);
  }
  velto::wipe(indices, sizeof indices);
  return text;
}

Outcome<Wiping, PhraseError> phrase_to_entropy(std::string_view text) {
  std::vector<Wiping> words = WordReader().read(text);
  // Word count is checked first, then each word in order, then the checksum, so the error names
  // the first problem met.
  if (words.size() != kPhraseWords) return PhraseError::word_count(words.size());

  Wiping bits(kBitsSize);
  for (size_t i = 0; i < kPhraseWords; ++i) {
    std::optional<size_t> index = lookup(words[i].text());
    if (!index) return PhraseError::unknown_word(i);
    put_index(bits, i, *index);
  }
  if (checksum(bits.bytes().first(kEntropySize)) != bits[kEntropySize]) return PhraseError::checksum();
  return Wiping(bits.data(), kEntropySize);
}

}  // namespace velto_sync_core
