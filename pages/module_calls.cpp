/*
 * Two helpers shared by the module call lists: a wrapper that answers null, and a list builder.
 */
#include "pages/module_calls.h"

namespace pages::module_calls {

// The reply is sent only after the body has returned, so it follows the work the body did.
CallTable::Handler answeringNull(std::function<void(const CallArgs&)> body) {
  return [body = std::move(body)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    body(*args);
    reply.ok();
  };
}

velto::Value::Array arrayOf(std::vector<velto::Value::Object> objects) {
  velto::Value::Array list;
  for (auto& object : objects) list.push_back(velto::Value(std::move(object)));
  return list;
}

}  // namespace pages::module_calls
