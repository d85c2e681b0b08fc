// Reads a plug-in's entry script from beneath the working directory (the plug-in's folder)
// without following a link at any step, and works out the host program's arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velto::pluginhost {

class HostEntry {
 public:
  static constexpr size_t limit = 16'777'216;

  // The script's text, or the failure's message.
  static Result<std::u16string> read(const std::string& path);
  // The path's components, or nothing when it isn't a plain relative path (an empty, "." or
  // ".." component, or a NUL character).
  static std::optional<std::vector<std::string>> parts(std::string_view path);
};

// The text after the first "--entry"; nothing when there is none or it is the last argument.
std::optional<std::string> entryArgument(const std::vector<std::string>& arguments);

// The channel descriptor named by VELTO_PLUGIN_FD: a decimal 32-bit number with an optional
// sign; 3 when the text is absent, empty or not such a number.
int channelDescriptor(const char* value);

}  // namespace velto::pluginhost
