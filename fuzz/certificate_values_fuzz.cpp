// A server's certificate bytes: a certificate that can't be read is named "Unparsed" by the
// evaluation, whatever else it finds; with no trusted authority nothing is ever trusted; the
// values of one that reads have names and a serial that were in its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/security/trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool emptyStore = [] {
    ::setenv("SSL_CERT_FILE", "/nonexistent/velto-fuzz", 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent/velto-fuzz", 1);
    return true;
  }();
  (void)emptyStore;
  std::string der(reinterpret_cast<const char*>(data), size);
  auto values = security::SecCertificateCopyValues(der);
  if (values) {
    FUZZ_CHECK(values->serialNumber.size() <= size);
    for (const auto& name : values->subject.commonNames) FUZZ_CHECK(name.size() <= size);
  }
  security::SecTrustResult result = security::SecTrustEvaluate({{der}, "host.test"}, 1'800'000'000);
  FUZZ_CHECK(!result.trusted);
  FUZZ_CHECK(!result.failedChecks.empty());
  FUZZ_CHECK(result.failedChecks.count("Unparsed") == (values ? 0u : 1u));
  return 0;
}
