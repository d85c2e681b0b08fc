// "Strict-Transport-Security" header values from any server: parsing and noting them never
// crashes, and a parsed max-age stays within its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webkit/webkit_certificate_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string header(reinterpret_cast<const char*>(data), size);
  if (auto parsed = WebKitCertificatePolicy::parse(header)) {
    if (parsed->maxAge < 0 || parsed->maxAge > WebKitCertificatePolicy::kMaxAge) std::abort();
  }
  WebKitCertificatePolicy policy;
  policy.noteHeader(header, "host.test", std::nullopt, 1'800'000'000);
  policy.requiresHTTPS("a.host.test", 1'800'000'000);
  return 0;
}
