// The information property list reader: what it reads is written back in the same XML subset
// (dict, key, string, integer, real, true, false, array), and that text reads back to a value that
// writes the same text again.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/foundation/bundle.h"

namespace {

void escape(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void write(std::string& out, const velto::Value& value) {
  if (value.isBool()) {
    out += value.asBool() ? "<true/>" : "<false/>";
  } else if (value.isInt()) {
    out += "<integer>" + std::to_string(value.asInt()) + "</integer>";
  } else if (value.isDouble()) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", value.asDouble());
    out += "<real>" + std::string(number) + "</real>";
  } else if (value.isString()) {
    out += "<string>";
    escape(out, value.asString());
    out += "</string>";
  } else if (value.isArray()) {
    out += "<array>";
    for (const auto& item : value.asArray()) write(out, item);
    out += "</array>";
  } else if (value.isObject()) {
    out += "<dict>";
    for (const auto& [key, member] : value.asObject()) {
      out += "<key>";
      escape(out, key);
      out += "</key>";
      write(out, member);
    }
    out += "</dict>";
  }
}

std::string document(const velto::Value& value) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  if (!value.isNull()) write(out, value);
  return out + "</plist>\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velto::Value value = foundation::Bundle::parsePropertyList(text);
  FUZZ_CHECK(foundation::Bundle::parsePropertyList(text) == value || value != value);  // NaN inside
  if (value.isNull()) return 0;
  const std::string written = document(value);
  velto::Value reread = foundation::Bundle::parsePropertyList(written);
  FUZZ_CHECK(!reread.isNull());
  FUZZ_CHECK(document(reread) == written);
  return 0;
}
