// A URL a plug-in's page asks its files by, as the page-file handler reads it: a path comes out
// only for the handler's own plug-in name, made of plain components (none empty, ".", ".." or
// holding a NUL), never leading out of the folder; its content type is never empty.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugins/runtime/plugin_scheme_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  auto path = plugins::PluginSchemeHandler::relativePath(url, "notes");
  if (path) {
    FUZZ_CHECK(url.rfind("velto-plugin://notes/", 0) == 0);
    FUZZ_CHECK(!path->empty() && path->front() != '/' && path->back() != '/');
    FUZZ_CHECK(path->find('\0') == std::string::npos);
    size_t start = 0;
    for (;;) {
      size_t slash = path->find('/', start);
      std::string part = path->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      FUZZ_CHECK(!part.empty() && part != "." && part != "..");
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    FUZZ_CHECK(!plugins::PluginSchemeHandler::mimeType(*path).empty());
  }
  return 0;
}
