// The zip reader over hostile archives: opening judges the directory, then every accepted entry
// is extracted under the export limits (scaled down so a fuzz run stays small).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "import/import_result.h"
#include "import/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  const velto_import::ZipArchive::Limits limits{1000, 16 * 1024 * 1024, 64 * 1024 * 1024, 200, 1024 * 1024};
  try {
    velto_import::ZipArchive archive(bytes, limits);
    for (const auto& entry : archive.entries()) {
      try {
        archive.extract(entry);
      } catch (const velto_import::ImportError&) {
      }
    }
  } catch (const velto_import::ImportError&) {
  }
  return 0;
}
