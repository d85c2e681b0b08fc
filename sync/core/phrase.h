// The recovery phrase: 32 bytes of entropy as 24 words of the English list (BIP-39 for 256 bits),
// and the forgiving reader that takes a phrase back however it was typed (case, separators,
// numbering, words shortened to four letters) while staying exact about words and checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "sync/core/outcome.h"
#include "sync/core/sync_error.h"
#include "sync/core/wiping.h"

namespace velto_sync_core {

using velto_crypto::Wiping;

constexpr size_t kEntropySize = 32;
constexpr size_t kPhraseWords = 24;

struct PhraseError {
  enum class Case { WordCount, UnknownWord, Checksum };
  Case kind;
  size_t count = 0;  // WordCount: the number of words found
  size_t index = 0;  // UnknownWord: the position, from 0, of the first word not recognised

  static PhraseError word_count(size_t count) { return {Case::WordCount, count, 0}; }
  static PhraseError unknown_word(size_t index) { return {Case::UnknownWord, 0, index}; }
  static PhraseError checksum() { return {Case::Checksum, 0, 0}; }
};

// 32 bytes from the system random source in one request; `Random` when it fails.
Outcome<Wiping, SyncError> generate_entropy();

// The 24 words separated by single blanks, in a buffer exactly as long as the text.
Wiping phrase_from_entropy(std::span<const uint8_t, kEntropySize> entropy);

// Reads a phrase (valid UTF-8) back to its 32 bytes.
Outcome<Wiping, PhraseError> phrase_to_entropy(std::string_view text);

}  // namespace velto_sync_core
