// The blocker's shipped resources: every one is a raw DEFLATE stream (no header), read whole and
// inflated; a file that is missing, unreadable or doesn't inflate is none, never an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace WebKitBlockerFiles {

// The inflated bytes of a raw DEFLATE stream, none when it doesn't inflate to its end.
std::optional<std::string> inflated(std::string_view compressed);
// The inflated content of the file at `path`.
std::optional<std::string> read(const std::string& path);
// The same, as UTF-8 text with every ill-formed sequence replaced.
std::optional<std::string> readText(const std::string& path);
// Raw DEFLATE of `bytes` (for tests, the benchmark and the build's resource step).
std::string deflated(std::string_view bytes);

}  // namespace WebKitBlockerFiles
