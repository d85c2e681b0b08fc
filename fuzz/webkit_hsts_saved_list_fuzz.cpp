// A store's saved HSTS list as read from disk (a file anything may have written).
#include <cstddef>
#include <cstdint>
#include <string>

#include "webkit/webkit_certificate_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto records = WebKitCertificatePolicy::SavedList::read(std::string(reinterpret_cast<const char*>(data), size));
  if (records) {
    WebKitCertificatePolicy policy;
    policy.awaitingSavedList = true;
    policy.adoptSaved(*records, 1'800'000'000, std::nullopt);
  }
  return 0;
}
