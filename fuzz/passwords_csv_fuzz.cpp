// The CSV splitter and the password list built on it: the rows it reads, written back with every
// field quoted, read back to the same rows; every credential has its url and password, and there
// are no more credentials than rows after the header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "import/file_imports.h"
#include "import/import_result.h"

namespace {

std::string quotedCSV(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      out += '"';
      for (char c : row[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    }
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = velto_import::textFromBytes(std::string(reinterpret_cast<const char*>(data), size));
  auto rows = velto_import::CSV::parse(text);
  FUZZ_CHECK(velto_import::CSV::parse(quotedCSV(rows)) == rows);
  try {
    auto credentials = velto_import::PasswordsCSV::parse(text);
    FUZZ_CHECK(!rows.empty() && credentials.size() <= rows.size() - 1);
    for (const auto& credential : credentials) FUZZ_CHECK(!credential.url.empty() && !credential.password.empty());
  } catch (const velto_import::ImportError&) {
  }
  return 0;
}
