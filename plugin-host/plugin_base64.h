// The base64 behind a plug-in's btoa and atob: text whose UTF-16 units are all bytes (U+0000 to
// U+00FF) in, and such text out. Decoding forgives white space and missing padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::pluginhost::PluginBase64 {

// Nothing when the text has a character above U+00FF.
std::optional<std::u16string> encode(std::u16string_view text);
// Nothing when the text isn't valid base64.
std::optional<std::u16string> decode(std::u16string_view text);

}  // namespace velto::pluginhost::PluginBase64
