/*
 * Text helpers that work on bytes: splitting and trimming, collapsing white space including five
 * multi-byte UTF-8 spaces, encoding code points as UTF-8, lower-casing ASCII, percent-encoding
 * paths into file URLs and decoding them back, and escaping HTML. Each helper returns a new string
 * except appendUTF8, which appends to the caller's string. fileURLPath hands the parsing to
 * url::parse.
 */
#include "base/strings.h"

#include <cctype>

#include "base/encoding.h"
#include "base/url.h"

namespace velto::strings {

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    // An empty separator never matches, so the whole text is one piece.
    size_t at = separator.empty() ? std::string_view::npos : text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    // "a,,b," splits into "a", "", "b", "": an empty piece between adjacent separators and another
    // after a trailing one.
    start = at + separator.size();
  }
}

std::string trim(std::string_view text, std::string_view blanks) {
  size_t begin = text.find_first_not_of(blanks);
  // Text that is empty or made only of blanks trims to an empty string.
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

namespace {

// The length of the white space that starts at `i`, 0 when none does.
size_t whitespaceAt(std::string_view text, size_t i) {
  if (kWhitespace.find(text[i]) != std::string_view::npos) return 1;
  for (std::string_view wide : {"\u00A0", "\u0085", "\u2028", "\u2029", "\u3000"})
    if (text.substr(i, wide.size()) == wide) return wide.size();
  return 0;
}

}  // namespace

std::string collapsedWhitespace(std::string_view text) {
  std::string out;
  size_t word = std::string_view::npos;  // where the current word starts
  auto endWord = [&](size_t at) {
    if (word == std::string_view::npos) return;
    // A space goes only between words, so runs at either end leave nothing.
    if (!out.empty()) out += ' ';
    out += text.substr(word, at - word);
    word = std::string_view::npos;
  };
  for (size_t i = 0; i < text.size();) {
    if (size_t n = whitespaceAt(text, i)) {
      endWord(i);
      i += n;
    } else {
      if (word == std::string_view::npos) word = i;
      ++i;
    }
  }
  endWord(text.size());
  return out;
}

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // 0x800 gives E0 A0 80: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string fileURL(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // High nibble, then low: a space (0x20) becomes "%20".
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text; "%zz" or a trailing "%2" fails, and the "%" is
    // kept as an ordinary byte.
    auto byte = text[i] == '%' && i + 2 < text.size() ? encoding::hexDecode(text.substr(i + 1, 2)) : std::nullopt;
    if (byte) {
      out.push_back(static_cast<char>((*byte)[0]));
      // Skips the two digits just consumed.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> fileURLPath(std::string_view text) {
  auto parsed = url::parse(text);
  return parsed ? parsed->filePath() : std::nullopt;
}

std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Each byte is handled once, so "&amp;" becomes "&amp;amp;", and non-ASCII bytes pass
      // through.
      default: out += c;
    }
  }
  return out;
}

}  // namespace velto::strings
