// The step between the held hover-loss event and its committed record at quit: the event stamped
// with how long the loss lasted, and the identifier that names the record's file. Touches no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace HoverLossQuitCommit {

struct Prepared {
  std::string uuid;
  std::string body;  // compact JSON
};

// Nothing when `held` is no JSON object. A `seconds` of 0 or more (at most 86400 counts) goes
// into "properties"."lost_seconds" when "properties" is an object.
std::optional<Prepared> prepare(const std::string& held, int64_t seconds);

}  // namespace HoverLossQuitCommit
