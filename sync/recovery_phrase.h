// The 24-word recovery phrase as the app makes, shows and reads it, over the core's phrase
// functions: a new secret, a secret's words, and a typed phrase read forgivingly (any case,
// punctuation, numbering and line breaks) with a precise account of what is wrong.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/secret_bytes.h"

namespace sync_app::RecoveryPhrase {

inline constexpr size_t wordCount = 24;
// The longest word of the English list the app carries (computed from it at build time).
size_t longestWord();

struct Problem {
  enum class Kind { wordCount, unknownWord, checksum };
  Kind kind = Kind::checksum;
  size_t count = 0;  // wordCount: how many words were found
  std::string word;  // unknownWord: the word as typed, lower-cased
  bool operator==(const Problem&) const = default;
};

// 32 bytes from the system's random source; throws SyncKeysError(random) when it fails.
velto::SecretBytes generateEntropy();
// The 24 words of exactly 32 bytes.
std::vector<std::string> words(std::span<const uint8_t> entropy);
// The words of typed text: lower-cased, split wherever a character isn't a lower-case letter.
std::vector<std::string> tokens(std::string_view typed);
// The secret, or the problem; any other failure of the core is thrown.
std::variant<velto::SecretBytes, Problem> entropy(std::string_view typed);

}  // namespace sync_app::RecoveryPhrase
