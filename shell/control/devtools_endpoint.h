// The page engine's developer-tools endpoint (port, generation, token) as one control-socket
// program may be handed it: read from the engine's secret reply, or from the endpoint file its
// control status names, which must be a private file of the user's own. The token is never
// stored; it goes only into the answer for a connection the server still admits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/value.h"

namespace control {

struct DevtoolsEndpoint {
  enum class Problem { off, unreadable, stale };
  using Read = std::variant<DevtoolsEndpoint, Problem>;

  static constexpr const char* kEngineCall = "vc_cli_devtools_endpoint";
  static constexpr size_t kMaxFileBytes = 65536;

  int64_t port = 0;
  int64_t generation = 0;
  std::string token;

  bool operator==(const DevtoolsEndpoint& other) const = default;

  static Read read(const velto::Value::Object& engineReply);
  static Read read(const velto::Value::Object& status, int32_t pid);
  static bool isToken(const std::string& text);
  static std::optional<int64_t> whole(const velto::Value* value);
  static std::optional<velto::Value::Object> ownFile(const std::string& path);
  static const char* problemName(Problem problem);

  velto::Value::Object reply() const;
  // The answer's dictionary form: the record's, or {"problem": ...}.
  static velto::Value::Object answer(const Read& read);
};

}  // namespace control
