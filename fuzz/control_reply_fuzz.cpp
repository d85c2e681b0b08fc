// The control output's reply fitting and event marking: whatever the UI's text, a fitted reply
// is at most one line long, unchanged when it fits, and otherwise the "failed" error line whose
// id is an exact integer, a short well-formed string or null; a dropped marker only ever turns a
// non-empty object into an object with "dropped" first.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "shell/control/control_output.h"

using control::ControlOutput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Small inputs are blown up past the line limit by padding inside a string member, so the
  // replacement path sees the input's own id.
  std::string reply = control::framed(text);
  if (size > 0 && data[0] == '{') {
    reply = "{\"pad\":\"" + std::string(control::kMaxLineBytes, 'p') + "\"," + std::string(text.substr(1)) + "\n";
  }
  std::string fitted = ControlOutput::fittedReply(reply);
  FUZZ_CHECK(fitted.size() <= control::kMaxLineBytes);
  FUZZ_CHECK(!fitted.empty() && fitted.back() == '\n');
  if (reply.size() <= control::kMaxLineBytes) {
    FUZZ_CHECK(fitted == reply);
  } else {
    auto parsed = velto::parseJSON(std::string_view(fitted).substr(0, fitted.size() - 1));
    FUZZ_CHECK(parsed && parsed->isObject());
    const velto::Value* id = parsed->asObject().find("id");
    FUZZ_CHECK(id && (id->isNull() || id->isInt() || id->isString()));
    const velto::Value* error = parsed->asObject().find("error");
    FUZZ_CHECK(error && error->isObject() && error->asObject().find("code")->asString() == "failed");
  }

  std::string marked = ControlOutput::marking(text, 7);
  if (size > 1 && text[0] == '{' && text[1] != '}') {
    FUZZ_CHECK(marked == "{\"dropped\":7," + std::string(text.substr(1)));
  } else {
    FUZZ_CHECK(marked == text);
  }
  return 0;
}
