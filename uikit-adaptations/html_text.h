// The text of HTML that was pasted as rich content: its encoding sniffed from a meta charset in
// the first 64 KiB, else UTF-8 when valid, else Windows-1252; parsed by libxml2's forgiving HTML
// parser with the network off and no external entities; head, script, style, noscript and
// template dropped; a line break after each block (br, p, div, li, table cells and rows, headings,
// pre, blockquote). Outside input: anything over kMaxHTMLBytes, or a document with no root
// element, gives no text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace uikit::paste {

inline constexpr size_t kMaxHTMLBytes = 8u << 20;
inline constexpr size_t kCharsetSniffBytes = 65536;

// The charset a meta element names in the first 64 KiB (read as Latin-1), as written; none
// when there is none.
std::optional<std::string> sniffedCharset(std::string_view html);

// The bytes as UTF-8 in the named encoding; none when the encoding is unknown or the bytes don't
// decode in it.
std::optional<std::string> decodeAs(std::string_view bytes, const std::string& charset);
// Windows-1252 to UTF-8; every byte decodes (the five unassigned ones as their C1 controls).
std::string decodeWindows1252(std::string_view bytes);

// The plain text of the HTML (UTF-8), or none when it yields no document.
std::optional<std::string> textOfHTML(std::string_view bytes);

}  // namespace uikit::paste
