// Page-script messages as a page could send them. The input is one message: a first line
// "<kind> <main 0|1> <origin>" and the rest the JSON body. Whatever is read keeps the promises
// the dispatcher relies on: only protocol kinds, main-frame kinds only from the main frame, a
// body wherever the kind needs one, and only the kind's own fields, each of its type and within
// its limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "host/page_view/page_message_reader.h"
#include "host/page_view/web_view_helpers.h"

namespace {

void checkField(const PageFieldRule& rule, const velto::Value& value) {
  switch (rule.type) {
    case PageFieldType::text:
      FUZZ_CHECK(value.isString());
      FUZZ_CHECK(velto_web_view::Utf16Length(value.asString()) <= rule.limit);
      break;
    case PageFieldType::rawText: FUZZ_CHECK(value.isString()); break;
    case PageFieldType::flag:
    case PageFieldType::exactTrue: FUZZ_CHECK(value.isBool()); break;
    case PageFieldType::finite:
      FUZZ_CHECK(value.isNumber());
      FUZZ_CHECK(std::isfinite(value.asDouble()));
      break;
    case PageFieldType::requestId:
      FUZZ_CHECK(value.isInt());
      FUZZ_CHECK(value.asInt() >= 1 && value.asInt() <= 2147483647);
      break;
    case PageFieldType::rect:
      FUZZ_CHECK(value.isObject());
      FUZZ_CHECK(value.asObject().size() == 4);
      for (const char* key : {"x", "y", "width", "height"}) {
        FUZZ_CHECK(value[key].isNumber());
        FUZZ_CHECK(std::isfinite(value[key].asDouble()));
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t lineEnd = input.find('\n');
  std::string head = input.substr(0, lineEnd);
  std::string json = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
  size_t first = head.find(' ');
  std::string kind = head.substr(0, first);
  std::string rest = first == std::string::npos ? std::string() : head.substr(first + 1);
  bool main = !rest.empty() && rest[0] == '1';
  std::string origin = rest.size() > 2 ? rest.substr(2) : std::string();

  for (bool asMain : {main, !main}) {
    auto message = ReadPageMessage(kind, json, std::string("frame"), asMain, origin);
    const PageKindRule* rule = PageKindRuleOf(kind);
    if (!message) continue;
    FUZZ_CHECK(rule != nullptr);
    FUZZ_CHECK(message->kind == rule->kind);
    FUZZ_CHECK(asMain || !rule->mainOnly);
    FUZZ_CHECK(message->hasBody || !rule->bodyRequired);
    FUZZ_CHECK(message->body.isNull() || (rule->wholeBody && message->body.isObject()));
    FUZZ_CHECK(!message->origin || (!message->origin->empty() && *message->origin != "null"));
    FUZZ_CHECK(message->fields.isObject());
    for (const auto& [key, value] : message->fields.asObject()) {
      const PageFieldRule* fieldRule = nullptr;
      for (const auto& f : rule->fields)
        if (f.key == key) fieldRule = &f;
      FUZZ_CHECK(fieldRule != nullptr);
      checkField(*fieldRule, value);
    }
  }
  return 0;
}
