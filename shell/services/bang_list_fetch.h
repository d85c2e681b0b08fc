// Downloads the published list of search shortcuts ("/bangs.json") once per call, with the tag of
// the copy the UI holds as "If-None-Match", no cookies, credentials, caches or redirections, and
// at most 5,000,000 bytes of body, and hands back the raw answer (libcurl). A test instance may
// point it elsewhere with the test value "bangsUrl".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/value.h"

namespace BangListFetch {

inline constexpr size_t kBodyLimit = 5000000;

// Success: {"status", "etag", "contentType", "body" (text with 200, else null), "bytes"};
// failure: "too large", "no response", "not UTF-8" or the transfer's own description.
struct Failure {
  std::string description;
};
using Result = std::variant<velto::Value::Object, Failure>;

// Returns at once; `done` runs once, on the download's own thread.
void start(const std::optional<std::string>& etag, std::function<void(Result)> done);

// Whether `etag` goes out as "If-None-Match": not empty, at most 200 characters, no line breaks.
bool sendsTag(const std::string& etag);

}  // namespace BangListFetch
