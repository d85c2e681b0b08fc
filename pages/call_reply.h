// How a page engine module call answers the UI, once: resolved with the JSON text of a value
// (the UI parses it itself), or rejected with a code and message. Non-finite numbers, which JSON
// can't carry, are written as null.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"
#include "host/velto_services.h"
#include "platform/modules/promise.h"

namespace pages {

class CallReply {
 public:
  explicit CallReply(modules::Promise promise) : promise_(std::move(promise)) {}

  // Resolves with the compact JSON text of the value (null for none: "null"); a value that
  // still can't be written once its non-finite numbers are null (text that isn't UTF-8) rejects
  // "ERR_BAD_REPLY" with "the reply isn't JSON".
  void ok(const velto::Value& value = velto::Value()) const;
  // Resolves with text that is JSON already, as it stands.
  void okText(std::string json) const;
  void reject(std::string code, std::string message) const;
  // For a handler answered by the engine services: the value resolves as ok() does, an error
  // text rejects "ERR_ENGINE" with that text.
  VeltoServices::Reply answering() const;

  // Every number that is infinite or NaN, at any depth, becomes null.
  static velto::Value finite(velto::Value value);

  const modules::Promise& promise() const { return promise_; }

 private:
  modules::Promise promise_;
};

}  // namespace pages
