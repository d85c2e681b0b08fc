// The answer file of background instances, which automation writes: every pick must be a file
// URL of an absolute path with nothing but URL-safe characters and escapes in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/diagnostics/background_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& pick : velto_host::diagnostics::AnswerFilePicks(text)) {
    if (pick.rfind("file:///", 0) != 0) std::abort();
    for (unsigned char c : pick.substr(7)) {
      if (c <= 0x20 || c >= 0x7f || c == '\n' || c == '\r') std::abort();
    }
  }
  return 0;
}
