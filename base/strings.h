// Small text helpers the launch configuration and the command-line builders share: splitting at
// a separator, trimming blanks, joining pieces, ASCII lower case, UTF-8 of code points, the
// scheme of URL text, file URLs of paths and the paths of file URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::strings {

// Every piece between separators, empty ones included ("" gives one empty piece).
std::vector<std::string> split(std::string_view text, std::string_view separator);

// Appends the UTF-8 bytes of a code point (up to U+10FFFF; callers check surrogates themselves).
void appendUTF8(std::string& out, uint32_t codePoint);

// `text` with "A" to "Z" lower-cased; every other byte as it is.
std::string lowerASCII(std::string_view text);


// A "file://" URL for an absolute path: letters, digits, "/", "-", "_", "." and "~" stay, every
// other byte is percent-encoded.
std::string fileURL(std::string_view path);
// The path a "file:" URL names: the scheme in any case, no host or "localhost", an absolute path
// up to "?" or "#", percent escapes decoded. None for any other URL, another host, a relative
// path or a path that holds a NUL.
std::optional<std::string> fileURLPath(std::string_view url);
// Every "%" and two hex digits as its byte; a "%" without two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// `text` safe inside HTML text and quoted attributes: "&", "<", ">", '"' and "'" as entities.
std::string htmlEscaped(std::string_view text);

// The characters the C library's isspace() counts as white space.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// `text` without the characters of `blanks` at either end.
std::string trim(std::string_view text, std::string_view blanks = " \t");
// `text` with each run of white space as one space and none at either end: the characters of
// kWhitespace and the no-break space, U+0085, the line and paragraph separators and U+3000.
std::string collapsedWhitespace(std::string_view text);

template <typename Pieces>
std::string join(const Pieces& pieces, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& piece : pieces) {
    if (!first) out += separator;
    out += piece;
    first = false;
  }
  return out;
}

}  // namespace velto::strings
