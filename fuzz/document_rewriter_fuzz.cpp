// The document rewriter over any JSON document: the rewritten document writes as JSON that reads
// back the same, and rewriting it again changes nothing (old names, URLs and paths are all gone).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "sync/migration/document_rewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  static const DocumentRewriter rewriter("/old/com.quarrimel.browser", "/new/com.velto.browser",
                                         {"/real/com.quarrimel.browser"});
  velto::Value once = rewriter.value(*parsed);
  FUZZ_CHECK(rewriter.value(once) == once);
  std::string text = velto::JSONText(once);
  if (text == "null" && !once.isNull()) return 0;  // a value the writer can't write
  auto back = velto::parseJSON(text);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == once);
  return 0;
}
