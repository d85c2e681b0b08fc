// The recovery phrase reader, through the core's C functions: a phrase it accepts stands for 32
// bytes whose own phrase reads back to the same bytes (and writing that phrase again gives the same
// words); a phrase it refuses says why in a JSON detail.
#include <cstdint>
#include <cstring>

#include "fuzz/sync_core_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* phrase = reinterpret_cast<const char*>(data);
  velto_fuzz::CoreOutput entropy;
  velto_status status = velto_phrase_to_entropy(phrase, size, &entropy.buffer);
  velto_fuzz::checkRefusesFilledOutput([&](velto_buf* out) { return velto_phrase_to_entropy(phrase, size, out); });
  if (status != VELTO_OK) {
    FUZZ_CHECK(status == VELTO_PHRASE_ERROR || status == VELTO_TOO_LARGE || status == VELTO_BAD_ARGUMENT);
    velto_fuzz::checkFailureDetail(entropy);
    return 0;
  }
  FUZZ_CHECK(entropy.buffer.len == 32);

  velto_fuzz::CoreOutput words;
  FUZZ_CHECK(velto_phrase_from_entropy(entropy.buffer.ptr, entropy.buffer.len, &words.buffer) == VELTO_OK);
  velto_fuzz::CoreOutput back;
  FUZZ_CHECK(velto_phrase_to_entropy(reinterpret_cast<const char*>(words.buffer.ptr), words.buffer.len,
                                     &back.buffer) == VELTO_OK);
  FUZZ_CHECK(back.buffer.len == 32 && std::memcmp(back.buffer.ptr, entropy.buffer.ptr, 32) == 0);
  velto_fuzz::CoreOutput wordsAgain;
  FUZZ_CHECK(velto_phrase_from_entropy(back.buffer.ptr, back.buffer.len, &wordsAgain.buffer) == VELTO_OK);
  FUZZ_CHECK(wordsAgain.text() == words.text());
  return 0;
}
