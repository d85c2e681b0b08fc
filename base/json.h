// JSON reading and writing over the one dynamic value. Parsing is strict (no comments, no
// trailing commas); the tolerant reader for hand-written files is json5.h.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace velto {

enum class JSONTop {
  ObjectOrArray,  // the top level must be an object or a list
  Fragment,       // a bare string, number, Boolean or null is allowed at the top
};

// Lists and objects nested deeper than this are refused, so outside text can't exhaust the stack
// of the recursive code that frees, compares and writes values.
constexpr size_t kJSONMaxDepth = 512;

Result<Value> parseJSON(std::string_view text, JSONTop top = JSONTop::Fragment);

struct JSONWriteOptions {
  bool sortedKeys = false;  // for files compared byte for byte across runs
  bool pretty = false;      // two-space indentation, for files people read
};

// Compact text: no white space, a bare string/number/null allowed at the top. A value that can't
// be written (a non-finite number, text that isn't UTF-8) makes the whole answer "null".
std::string JSONText(const Value& value, JSONWriteOptions options = {});
// Appends `text` as a JSON string as it stands: quote, backslash and control characters escaped,
// every other byte (UTF-8 unchecked, "/") kept. For writers that build their JSON by hand.
void writeJSONString(std::string_view text, std::string& out);

// Typed reads of one key of an object, saying which key failed and why:
// "'name' is missing", "'name' isn't a string" (a number, a Boolean, a list, an object).
Result<std::string> readString(const Value& object, std::string_view key);
Result<int64_t> readInt(const Value& object, std::string_view key);
Result<double> readNumber(const Value& object, std::string_view key);
Result<bool> readBool(const Value& object, std::string_view key);
Result<Value::Array> readArray(const Value& object, std::string_view key);
Result<Value::Object> readObject(const Value& object, std::string_view key);

}  // namespace velto
