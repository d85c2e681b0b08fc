/*
 * Turns the page engine's reply text into the answer of a module call. EngineReplyError::message
 * checks the opening bytes (whitespace, '{', whitespace, the exact key, whitespace, ':') and
 * parses the whole reply only when they all match. answer rejects missing text or an error reply
 * and otherwise resolves with the text unchanged. Each passing form sends a profile and JSON text
 * to the engine bridge and routes the reply to answer.
 */
#include "pages/engine_call.h"

#include "base/json.h"
#include "host/engine_bridge.h"

namespace pages {

namespace EngineReplyError {

// For example, ` { "error" : "x" }` gives "x" and {"error":{"c":1}} gives {"c":1}, while
// {"ok":1,"error":2} gives none because "error" isn't its first key.
std::optional<std::string> message(std::string_view reply) {
  size_t i = 0;
  auto skip = [&] {
    while (i < reply.size() && jsonWhitespace.find(reply[i]) != std::string_view::npos) ++i;
  };
  skip();
  if (i >= reply.size() || reply[i] != '{') return std::nullopt;
  ++i;
  skip();
  if (reply.substr(i, errorKey.size()) != errorKey) return std::nullopt;
  i += errorKey.size();
  skip();
  if (i >= reply.size() || reply[i] != ':') return std::nullopt;

  auto parsed = velto::parseJSON(reply);
  // Reached only after the opening matched, so a reply that starts as an error but is broken still
  // rejects.
  if (!parsed.ok()) return std::string("the engine's reply isn't JSON");
  if (!parsed->isObject()) return std::nullopt;
  const velto::Value* error = parsed->asObject().find("error");
  if (!error) return std::nullopt;
  if (error->isString()) return error->asString();
  return velto::JSONText(*error);
}

}  // namespace EngineReplyError

namespace EngineCall {

void answer(const CallReply& reply, const std::optional<std::string>& engineReply) {
  if (!engineReply) {
    reply.reject("ERR_ENGINE", "the engine's reply isn't JSON");
    return;
  }
  if (auto error = EngineReplyError::message(*engineReply)) {
    reply.reject("ERR_ENGINE", *error);
    return;
  }
  reply.okText(*engineReply);
}

CallTable::Handler passing(std::string function) {
  return [function = std::move(function)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    VeltoEngineBridge::call(function, args->profile(), args->json(),
                            [reply](std::optional<std::string> text) { answer(reply, text); });
  };
}

CallTable::Handler passingLoaded(std::string function) {
  return [function = std::move(function)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    VeltoEngineBridge::callLoaded(function, args->profile(), args->json(),
                                  [reply](std::optional<std::string> text) { answer(reply, text); });
  };
}

void passing(const std::string& function, std::string_view profile, const velto::Value::Object& args,
             const CallReply& reply) {
  std::string json = velto::JSONText(velto::Value(args));
  // The JSON writer gives "null" for an object it can't write, and the call is rejected before the
  // engine is asked.
  if (json == "null") {
    reply.reject("ERR_BAD_ARGS", function + ": the arguments aren't JSON");
    return;
  }
  VeltoEngineBridge::call(function, profile, json, [reply](std::optional<std::string> text) { answer(reply, text); });
}

}  // namespace EngineCall

}  // namespace pages
