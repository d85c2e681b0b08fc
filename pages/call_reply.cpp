#include "pages/call_reply.h"

#include <cmath>

#include "base/json.h"

namespace pages {

namespace {

// The writer answers "null" for anything it can't write, and a one-element list never reads
// "null" otherwise, so this tells whether the value can be written at all.
bool writable(const velto::Value& value) { return velto::JSONText(velto::Value::array({value})) != "null"; }

}  // namespace

void CallReply::ok(const velto::Value& value) const {
  if (writable(value)) {
    promise_.resolve(velto::JSONText(value));
    return;
  }
  velto::Value cleaned = finite(value);
  if (!writable(cleaned)) {
    promise_.reject("ERR_BAD_REPLY", "the reply isn't JSON");
    return;
  }
  promise_.resolve(velto::JSONText(cleaned));
}

void CallReply::okText(std::string json) const { promise_.resolve(std::move(json)); }

void CallReply::reject(std::string code, std::string message) const {
  promise_.reject(std::move(code), std::move(message));
}

VeltoServices::Reply CallReply::answering() const {
  CallReply self = *this;
  return [self](velto::Value result, std::optional<std::string> error) {
    if (error) {
      self.reject("ERR_ENGINE", *error);
      return;
    }
    self.ok(result);
  };
}

velto::Value CallReply::finite(velto::Value value) {
  switch (value.kind()) {
    case velto::Value::Kind::Double:
      return std::isfinite(value.asDouble()) ? value : velto::Value();
    case velto::Value::Kind::Array:
      for (velto::Value& element : value.asArray()) element = finite(std::move(element));
      return value;
    case velto::Value::Kind::Object:
      for (auto& member : value.asObject()) member.second = finite(std::move(member.second));
      return value;
    default:
      return value;
  }
}

}  // namespace pages
