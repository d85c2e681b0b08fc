// The zip reader over hostile archives: opening judges the directory, then every accepted entry
// is extracted under the export limits (scaled down so a fuzz run stays small). What it keeps
// must hold to those limits: a safe name, a declared size within the entry limit, all sizes
// within the expanded limit, and an extraction of exactly the declared size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/import_result.h"
#include "import/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  const velto_import::ZipArchive::Limits limits{1000, 16 * 1024 * 1024, 64 * 1024 * 1024, 200, 1024 * 1024};
  try {
    velto_import::ZipArchive archive(bytes, limits);
    FUZZ_CHECK(static_cast<int64_t>(archive.entries().size()) <= limits.entries);
    int64_t declared = 0;
    for (const auto& entry : archive.entries()) {
      FUZZ_CHECK(velto_import::ZipArchive::isSafeName(entry.name));
      FUZZ_CHECK(entry.size >= 0 && entry.size <= limits.entrySize);
      declared += entry.size;
    }
    FUZZ_CHECK(declared <= limits.expanded);
    for (const auto& entry : archive.entries()) {
      try {
        std::vector<uint8_t> content = archive.extract(entry);
        FUZZ_CHECK(static_cast<int64_t>(content.size()) == entry.size);
      } catch (const velto_import::ImportError&) {
      }
    }
  } catch (const velto_import::ImportError&) {
  }
  return 0;
}
