// Dia's write-ahead log and its pages as the files hold them: the bytes read as the log folded
// over a one-page database and as a page to decrypt. The fold only takes whole frames of the
// log whose salts and checksums hold, and answers the page count of the last commit among them
// (or the count it was given); a page that doesn't verify under the key decrypts to nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/dia/dia_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velto_import::DiaDatabase::kPageSize;
  std::span<const uint8_t> log(data, size);
  const std::vector<uint8_t> mainPage(kPageSize, 0);
  velto_import::DiaDatabase::Pages pages{{1, std::span<const uint8_t>(mainPage)}};
  int64_t count = velto_import::DiaDatabase::fold(log, pages, 1);
  FUZZ_CHECK(count >= 1 && pages.count(1));
  for (const auto& [number, page] : pages) {
    FUZZ_CHECK(number >= 1 && page.size() == kPageSize);
    if (page.data() == mainPage.data()) continue;
    FUZZ_CHECK(page.data() >= data + 32 && page.data() + page.size() <= data + size);
    FUZZ_CHECK((page.data() - data - 32) % (24 + kPageSize) == 24);
  }
  if (pages.size() > 1 || pages.at(1).data() != mainPage.data()) FUZZ_CHECK(size >= 32 + 24 + kPageSize);

  const std::vector<uint8_t> key(32, 7), hmac(64, 9);
  for (uint32_t number : {1u, 2u}) {
    auto plain = velto_import::DiaDatabase::decryptPage(log.subspan(0, std::min(size, kPageSize)), number, key, hmac);
    if (plain) FUZZ_CHECK(plain->size() == kPageSize && size >= kPageSize);
  }
  velto_import::DiaDatabase::isSQLiteHeader(log);
  return 0;
}
