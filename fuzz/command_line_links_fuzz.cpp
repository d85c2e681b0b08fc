// The links among a program's arguments, which another program chooses: arguments are the input
// split at NUL bytes. Every link must be one of the arguments, in their order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/appkit/application.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1, "velto");
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(current);
  std::vector<std::string> links = appkit::NSApplication::linksOnCommandLine(arguments);
  size_t next = 1;
  for (const std::string& link : links) {
    while (next < arguments.size() && arguments[next] != link) ++next;
    if (next == arguments.size() || link.empty()) std::abort();
    ++next;
  }
  return 0;
}
