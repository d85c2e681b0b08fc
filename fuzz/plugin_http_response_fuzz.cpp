// The plug-in fetch's response parser over arbitrary bytes: fed whole or in two pieces it comes to
// the same answer or the same refusal, and an answer holds a final status, lower-case token
// header names and a body within the limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "plugins/fetch/plugin_fetch_policy.h"
#include "plugins/fetch/plugin_http_parser.h"

namespace {

std::string outcome(std::string_view bytes, size_t split, const std::string& method, bool& complete) {
  plugins::PluginHttpParser parser(method, 4096);
  try {
    bool done = false;
    if (split > 0) done = parser.feed(bytes.substr(0, split));
    if (!done && split < bytes.size()) done = parser.feed(bytes.substr(split));
    if (!done) parser.finishAtEOF();
    const auto& r = parser.response();
    FUZZ_CHECK(r.status >= 200 && r.status <= 599);
    FUZZ_CHECK(r.body.size() <= 4096);
    for (const auto& [name, value] : r.headers) {
      FUZZ_CHECK(plugins::PluginFetchPolicy::isToken(name));
      for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    complete = true;
    return std::to_string(r.status) + "\n" + r.reason + "\n" + r.body;
  } catch (const plugins::PluginHttpParser::Refusal& refusal) {
    complete = false;
    return refusal.refusal.reason;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string method = data[0] & 1 ? "HEAD" : "GET";
  size_t split = bytes.empty() ? 0 : data[0] % bytes.size();
  bool wholeDone = false, splitDone = false;
  std::string whole = outcome(bytes, 0, method, wholeDone);
  std::string pieces = outcome(bytes, split, method, splitDone);
  // A refusal may name a different limit first when a line ends in the second piece, but both
  // agree on whether there is an answer, and on the answer.
  FUZZ_CHECK(wholeDone == splitDone);
  if (wholeDone) FUZZ_CHECK(whole == pieces);
  return 0;
}
