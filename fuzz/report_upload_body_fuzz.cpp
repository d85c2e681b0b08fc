// A server's answer to a report upload, as any bytes: what is handed back is well-formed UTF-8,
// comes from at most the first 4096 bytes, keeps every well-formed sequence of them, and is left
// unchanged when decoded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "shell/reports/report_uploader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = ReportUploader::bodyText(bytes);
  for (size_t i = 0; i < text.size();) {
    auto sequence = velto::utf8::sequenceAt(text, i);
    FUZZ_CHECK(sequence.has_value());
    i += sequence->length;
  }
  // Each replacement stands for at least one byte, so the text is at most 3 bytes per input byte.
  FUZZ_CHECK(text.size() <= 3 * std::min(bytes.size(), ReportUploader::kBodyLimit));
  if (text.size() <= ReportUploader::kBodyLimit) FUZZ_CHECK(ReportUploader::bodyText(text) == text);
  std::string head = bytes.substr(0, ReportUploader::kBodyLimit);
  if (velto::utf8::lenient(head) == head) FUZZ_CHECK(text == head);
  return 0;
}
