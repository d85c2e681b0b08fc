/*
 * Converts between a 32-byte secret and its words by calling the core's phrase functions through
 * CoreCall, and reads a typed phrase back. Typed text is split by tokens, then screened so that
 * only lower-case ASCII words no longer than the longest list word reach the core. A refusal from
 * the core becomes a Problem naming the word as typed. Intermediate phrase text is wiped after
 * use.
 */
#include "sync/recovery_phrase.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/strings.h"
#include "sync/core_call.h"

#ifndef VELTO_LONGEST_PHRASE_WORD
#error "the build passes the longest word of the phrase list"
#endif

namespace sync_app::RecoveryPhrase {

// Returns the value of a build-time macro; the #error above stops the build when the macro is
// absent.
size_t longestWord() { return VELTO_LONGEST_PHRASE_WORD; }

velto::SecretBytes generateEntropy() {
  CoreBytes bytes = CoreCall::mapped([](velto_buf* out) { return velto_phrase_generate_entropy(out); });
  return velto::SecretBytes(bytes.data(), bytes.size());
}

std::vector<std::string> words(std::span<const uint8_t> entropy) {
  std::string phrase = CoreCall::string(
      [&](velto_buf* out) { return velto_phrase_from_entropy(entropy.data(), entropy.size(), out); });
  std::vector<std::string> out;
  // Empty pieces left by repeated spaces are dropped.
  for (auto& piece : velto::strings::split(phrase, " "))
    if (!piece.empty()) out.push_back(piece);
  velto::wipe(phrase.data(), phrase.size());
  return out;
}

std::vector<std::string> tokens(std::string_view typed) {
  std::vector<std::string> out;
  std::string current;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(typed.data());
  int32_t length = static_cast<int32_t>(typed.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT advances i and gives a negative value for ill-formed bytes, which then end a word
    // like any other non-letter.
    U8_NEXT(s, i, length, c);
    if (c >= 0) c = u_tolower(c);
    // After lower-casing, only lower-case letters build a word. Digits, punctuation, spaces and
    // letters with no lower-case form end it, so "1. Word," gives "word".
    if (c >= 0 && u_charType(c) == U_LOWERCASE_LETTER) {
      char buffer[4];
      int32_t n = 0;
      // A code point needs at most four bytes, which is the size of the buffer.
      U8_APPEND_UNSAFE(buffer, n, c);
      current.append(buffer, size_t(n));
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::variant<velto::SecretBytes, Problem> entropy(std::string_view typed) {
  std::vector<std::string> list = tokens(typed);
  // The count is checked before any word, and the Problem carries the number of words found.
  if (list.size() != wordCount) return Problem{Problem::Kind::wordCount, list.size(), ""};
  std::string screened;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& w = list[i];
    // A word with a non-ASCII letter, or one longer than any list word, becomes "x" in the
    // screened text. It keeps its position, so the core's index still points at it in `list`.
    bool plain = w.size() <= longestWord();
    for (char c : w)
      if (c < 'a' || c > 'z') plain = false;
    if (i) screened += ' ';
    screened += plain ? w : "x";  // not a word of the list: the core names it as unknown
  }
  try {
    CoreBytes bytes = CoreCall::data([&](velto_buf* out) {
      return velto_phrase_to_entropy(screened.data(), screened.size(), out);
    });
    velto::wipe(screened.data(), screened.size());
    return velto::SecretBytes(bytes.data(), bytes.size());
  } catch (const CoreCall::Refused& refused) {
    velto::wipe(screened.data(), screened.size());
    const velto::Value* code = refused.detail.find("code");
    const velto::Value* index = refused.detail.find("index");
    // Only an unknownWord refusal whose index falls inside the list names a word; any other
    // refusal is reported as a checksum problem.
    if (code && code->isString() && code->asString() == "unknownWord" && index && index->isInt() &&
        index->asInt() >= 0 && index->asInt() < int64_t(list.size()))
      return Problem{Problem::Kind::unknownWord, 0, list[size_t(index->asInt())]};
    return Problem{Problem::Kind::checksum, 0, ""};
  }
}

}  // namespace sync_app::RecoveryPhrase
