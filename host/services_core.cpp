// VeltoServices: the three call forms, the secret argument buffer and the reply adapters.
#include "host/services_internal.h"

#include <cstring>

#include "base/json.h"
#include "host/engine_bridge.h"
#include "host/profiles.h"

namespace velto_services {

// Every completion gets a dictionary: a missing reply, unparsable text or JSON that is not an
// object all become the same "error" entry, so callers see failure only through "error".
velto::Value::Object Parse(const std::optional<std::string>& text) {
  if (text) {
    auto parsed = velto::parseJSON(*text);
    if (parsed.ok() && parsed->isObject()) return std::move(parsed->asObject());
  }
  return velto::Value::Object{{"error", "bad reply from the engine"}};
}

std::string TextForm(const velto::Value& value) {
  if (value.isString()) return value.asString();
  return velto::JSONText(value);
}

// Answers at once with the reply itself as the result, or with its error text.
void Answer(const velto::Value::Object& reply, const VeltoServices::Reply& block) {
  Answering(block, [](const velto::Value::Object& r) { return velto::Value(r); })(reply);
}

// A null block makes the completion do nothing; a reply with "error" reaches the block as an empty
// value plus text, and `transform` runs only on replies without it.
VeltoServices::Completion Answering(VeltoServices::Reply block, Transform transform) {
  return [block = std::move(block), transform = std::move(transform)](velto::Value::Object reply) {
    if (!block) return;
    if (const velto::Value* error = reply.find("error")) return block(velto::Value(), TextForm(*error));
    block(transform(reply), std::nullopt);
  };
}

VeltoServices::Completion Answering(VeltoServices::Reply block) {
  return Answering(std::move(block), [](const velto::Value::Object& r) { return velto::Value(r); });
}

// Object entries are kept with created and modified set to 0, others dropped; the result holds
// only `key`, and a reply without an array there passes through unchanged.
VeltoServices::Completion Dated(const std::string& key, VeltoServices::Reply block) {
  return Answering(std::move(block), [key](const velto::Value::Object& reply) {
    const velto::Value* list = reply.find(key);
    if (!list || !list->isArray()) return velto::Value(reply);
    velto::Value::Array entries;
    for (const auto& entry : list->asArray()) {
      if (!entry.isObject()) continue;
      velto::Value copy = entry;
      copy.asObject().set("created", 0);
      copy.asObject().set("modified", 0);
      entries.push_back(std::move(copy));
    }
    return velto::Value(velto::Value::Object{{key, std::move(entries)}});
  });
}

std::string Text(const velto::Value& value) { return value.isString() ? value.asString() : std::string(); }

}  // namespace velto_services

using velto_services::Parse;

// Sends under the profile name exactly as given; callBase below maps it to its regular profile
// first.
void VeltoServices::call(const std::string& name, std::string_view profile,
                         const std::optional<velto::Value::Object>& args, Completion completion) {
  std::optional<std::string> text;
  if (args) text = velto::JSONText(velto::Value(*args));
  VeltoEngineBridge::call(name, profile, text, [completion = std::move(completion)](std::optional<std::string> reply) {
    if (completion) completion(Parse(reply));
  });
}

void VeltoServices::callBase(const std::string& name, std::string_view profile,
                             const std::optional<velto::Value::Object>& args, Completion completion) {
  call(name, velto_host::OriginalProfileName(profile), args, std::move(completion));
}

velto::SecretBytes VeltoServices::secretArguments(const std::optional<velto::Value::Object>& args,
                                                  const Secrets& secrets) {
  std::string base = args ? velto::JSONText(velto::Value(*args)) : std::string("{}");
  velto::SecretBytes buffer;
  // A dictionary that can't be written comes back as "null"; nothing can be appended to that.
  if (base.size() <= 1 || base.front() != '{' || base.back() != '}') return buffer;
  // Room for the base without its '}', the closing '}' and a terminating zero byte, plus per
  // secret a comma, an opening quote, the key, Hex":" (six characters), two hex digits per byte
  // and a closing quote. Example: base {"a":1} and key "pw" with two bytes give 8 + 2 + 4 + 9 = 23
  // bytes, {"a":1,"pwHex":"…"} plus the zero.
  size_t size = base.size() + 1;
  for (const auto& [key, secret] : secrets) size += key.size() + 2 * secret.size() + 9;
  buffer.resize(size);
  uint8_t* out = buffer.data();
  auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put(std::string_view(base).substr(0, base.size() - 1));
  // True when args were absent or empty, so the first secret needs no comma; the byte reserved for
  // that comma is trimmed by the final resize.
  bool empty = base == "{}";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const auto& [key, secret] : secrets) {
    if (!empty) put(",");
    empty = false;
    put("\"");
    put(key);
    put("Hex\":\"");
    for (unsigned char byte : secret) {
      *out++ = static_cast<uint8_t>(kHex[byte >> 4]);
      *out++ = static_cast<uint8_t>(kHex[byte & 0x0F]);
    }
    put("\"");
  }
  put("}");
  *out++ = 0;
  buffer.resize(static_cast<size_t>(out - buffer.data()));
  return buffer;
}

void VeltoServices::call(const std::string& name, std::string_view profile,
                         const std::optional<velto::Value::Object>& args, const Secrets& secrets,
                         Completion completion) {
  // The buffer is shared with the bridge call, and the call always goes to the regular profile, as
  // with callBase.
  auto buffer = std::make_shared<velto::SecretBytes>(secretArguments(args, secrets));
  VeltoEngineBridge::callWithSecret(name, velto_host::OriginalProfileName(profile), buffer,
                                    [completion = std::move(completion)](std::optional<std::string> reply) {
                                      if (completion) completion(Parse(reply));
                                    });
}
