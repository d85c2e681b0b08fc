// Reading an unpacked extension folder directly: its "manifest.json" (read tolerantly, as
// browsers do: comments, trailing commas), its messages from "_locales", its icons as data URLs
// and its id derived from the manifest's "key". Synchronous file reading; nothing cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace velto_extensions {

// The manifest record: {"error": text}, or the members the UI shows (name, icons, action,
// permissions, options page, side panel, private-window behaviour, id...).
velto::Value::Object ReadManifest(const std::string& folder);
// 32 letters from "a" to "p".
bool IsExtensionId(std::string_view text);
// The id the engine computes for a manifest "key" (base64 of the public key), or none.
std::optional<std::string> IdForKey(std::string_view key);
// "data:<type>;base64,..." of an image inside the folder, or none (outside the folder, unreadable,
// empty, or not an image type).
std::optional<std::string> DataURL(const std::string& folder, std::string_view path);

// The tolerant reading (base/json5.h) of one JSON file: a JSON object, or none.
std::optional<velto::Value::Object> LoadJSON(const std::string& path);

}  // namespace velto_extensions
