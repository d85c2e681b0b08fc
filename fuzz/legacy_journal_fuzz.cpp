// The migration journal's reader: whatever the bytes, it answers a journal or none, and a journal
// it accepts writes back as sorted compact JSON that reads as the same journal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "sync/migration/legacy_migrator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto journal = LegacyMigrator::decodeJournal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!journal) return 0;
  (void)journal->finished();
  std::string text = LegacyMigrator::encodeJournal(*journal);
  auto again = LegacyMigrator::decodeJournal(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *journal);
  FUZZ_CHECK(LegacyMigrator::encodeJournal(*again) == text);
  return 0;
}
