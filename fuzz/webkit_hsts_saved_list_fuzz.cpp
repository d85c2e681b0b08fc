// A store's saved HSTS list as read from disk (a file anything may have written): the records
// it keeps, written back by the saver, read back equal; adopting them keeps only unexpired
// records as they were saved, no more than the cap.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "webkit/webkit_certificate_policy.h"

namespace {

// A private folder for the saved file, removed at exit (kept alive until then on purpose: the
// exit handler runs after static objects are gone).
const std::string& savedFile() {
  static const std::string* file = [] {
    auto* folder = new std::string(std::filesystem::temp_directory_path() /
                                   ("velto-fuzz-hsts-" + std::to_string(::getpid())));
    static const std::string* removeAtExit = folder;
    std::atexit([] { std::filesystem::remove_all(*removeAtExit); });
    return new std::string(*folder + "/hsts.json");
  }();
  return *file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr double kNow = 1'800'000'000;
  auto records = WebKitCertificatePolicy::SavedList::read(std::string(reinterpret_cast<const char*>(data), size));
  if (!records) return 0;

  FUZZ_CHECK(!WebKitCertificatePolicy::SavedList::write(records, savedFile()));
  std::ifstream in(savedFile(), std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  auto again = WebKitCertificatePolicy::SavedList::read(written.str());
  FUZZ_CHECK(again && *again == *records);

  WebKitCertificatePolicy policy;
  policy.awaitingSavedList = true;
  policy.adoptSaved(*records, kNow, std::nullopt);
  FUZZ_CHECK(policy.transportSecurity.size() <= WebKitCertificatePolicy::kMaxRecords);
  for (const auto& [host, record] : policy.transportSecurity) {
    auto saved = records->find(host);
    FUZZ_CHECK(saved != records->end() && saved->second == record && record.expires > kNow);
  }
  return 0;
}
