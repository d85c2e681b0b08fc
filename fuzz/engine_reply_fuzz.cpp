// Engine replies as the page engine modules classify them: the prefix scan must agree with a
// full parse, so a reply is a failure exactly when it is an object whose first key is "error".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "pages/engine_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reply(reinterpret_cast<const char*>(data), size);
  auto message = pages::EngineReplyError::message(reply);
  auto parsed = velto::parseJSON(reply);
  if (parsed.ok() && parsed->isObject()) {
    const auto& object = parsed->asObject();
    bool errorFirst = !object.empty() && object.begin()->first == "error";
    // The scan reads no escapes, so an escaped key is not "error" to it; a plain one must be.
    if (message.has_value() && !errorFirst) abort();
    if (!message.has_value() && errorFirst && reply.find("\"error\"") != std::string::npos &&
        reply.find('\\') == std::string::npos)
      abort();
  }
  return 0;
}
