// The CSV splitter and the password list built on it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "import/file_imports.h"
#include "import/import_result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = velto_import::textFromBytes(std::string(reinterpret_cast<const char*>(data), size));
  velto_import::CSV::parse(text);
  try {
    velto_import::PasswordsCSV::parse(text);
  } catch (const velto_import::ImportError&) {
  }
  return 0;
}
