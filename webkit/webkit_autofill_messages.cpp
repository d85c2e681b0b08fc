// The autofill page script's messages are outside input (a frame's page may have taken over its
// document): each is rebuilt from the fields its kind has, texts cut to their limits, numbers
// finite, before the controller reads it.
#include <cmath>

#include "host/page_view/web_view_helpers.h"
#include "webkit/webkit_autofill.h"

using velto::Value;

namespace {

// The key and length limit pass straight to the host's text reader.
std::optional<std::string> textField(const Value& data, const char* key, size_t limit) {
  return velto_web_view::Text(data, key, limit);
}

void copyText(Value::Object& out, const Value& data, const char* key, size_t limit) {
  if (auto text = textField(data, key, limit)) out.set(key, *text);
}

void copyNumber(Value::Object& out, const Value& data, const char* key) {
  if (auto number = velto_web_view::Finite(data, key)) out.set(key, *number);
}

// Only real booleans are copied; any other type is dropped rather than converted.
void copyFlag(Value::Object& out, const Value& data, const char* key) {
  const Value* v = data.find(key);
  if (v && v->isBool()) out.set(key, *v);
}

}  // namespace

// A body fails when it is not an object, kind or data is missing, data is not an object, or the
// token is empty or too long.
std::optional<Value> WebKitAutofill::checkedMessage(const Value& body) {
  if (!body.isObject()) return std::nullopt;
  auto kind = textField(body, "kind", 16);
  const Value* data = body.find("data");
  if (!kind || !data || !data->isObject()) return std::nullopt;
  // Reading one character past the limit lets an over-long token be told apart from one at the
  // limit, and then rejected.
  auto token = textField(*data, "token", kTokenLength + 1);
  if (!token || token->empty() || token->size() > kTokenLength) return std::nullopt;
  // The output starts with only the token. Each later field is copied by name, so unlisted keys
  // never reach the controller.
  Value::Object out{{"token", *token}};
  if (*kind == "field") {
    copyText(out, *data, "event", 16);
    copyText(out, *data, "key", 16);
    copyText(out, *data, "type", 32);
    copyText(out, *data, "kind", 16);
    copyText(out, *data, "value", kValueLength);
    copyFlag(out, *data, "needsNumber");
    for (const char* key : {"x", "y", "width", "height"}) copyNumber(out, *data, key);
  } else if (*kind == "submit") {
    const Value* address = data->find("address");
    if (address && address->isObject()) {
      Value::Object kept;
      for (const std::string& key : addressKeys()) copyText(kept, *address, key.c_str(), kSubmittedLength);
      copyText(kept, *address, "countryText", kSubmittedLength);
      out.set("address", Value(std::move(kept)));
    } else {
      // A missing or non-object address is stored as null, so a submit message always carries the
      // key; the same holds for card.
      out.set("address", Value());
    }
    const Value* card = data->find("card");
    if (card && card->isObject()) {
      Value::Object kept;
      copyText(kept, *card, "number", 32);
      copyText(kept, *card, "name", kSubmittedLength);
      copyFlag(kept, *card, "filled");
      copyNumber(kept, *card, "expMonth");
      copyNumber(kept, *card, "expYear");
      out.set("card", Value(std::move(kept)));
    } else {
      out.set("card", Value());
    }
  } else {
    // Unknown kinds are rejected whole.
    return std::nullopt;
  }
  return Value::object({{"kind", *kind}, {"data", Value(std::move(out))}});
}
