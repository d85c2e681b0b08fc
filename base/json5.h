// The tolerant JSON reader for hand-written files such as extension manifests: JSON5's comments,
// trailing commas, single-quoted strings with line continuations and "\x" escapes, unquoted keys,
// hexadecimal, signed and dotted numbers, Infinity and NaN. The strict reader lives in json.h.
#pragma once

#include <optional>
#include <string_view>

#include "base/value.h"

namespace velto {

// The value, or none for text that isn't JSON5 or isn't UTF-8. Lists and objects nest at most
// kJSONMaxDepth deep, the strict reader's limit.
std::optional<Value> parseJSON5(std::string_view text);

}  // namespace velto
