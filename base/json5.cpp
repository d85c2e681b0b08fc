/*
 * Reads JSON5 text into a Value with a recursive-descent parser over a borrowed string_view.
 * parseJSON5 builds a RelaxedParser, whose parseDocument first checks that the whole text is UTF-8
 * and then calls parseValue at depth 0. parseValue chooses the object, list, string, number or
 * word reader from the first byte. All readers advance one shared byte offset, and any error ends
 * the parse with no value. An unclosed block comment sets a failure flag instead, which parseValue
 * and parseDocument check.
 */
#include "base/json5.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/strings.h"
#include "base/json.h"

namespace velto {

namespace {

// ---- tolerant JSON ----

// JSON5 text must be UTF-8 like any JSON we read; a record holding other bytes couldn't be
// written back to the UI at all.
bool IsUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte: for example 0xC3 >> 5 is 0x6, so 2. A
    // continuation byte (0x80 to 0xBF) or 0xF8 and above gives 0 and is refused.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is refused.
    if (length == 0 || i + length > text.size()) return false;
    // Keeps only the payload bits of the lead byte; each continuation byte then adds six more
    // bits.
    uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past U+10FFFF and encoded surrogates. For example "\xC0\xAF"
    // decodes to 0x2F, which is below 0x80, and "\xED\xA0\x80" decodes to 0xD800.
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The JSON5 grammar: comments, trailing commas, single-quoted strings with line continuations
// and "\x" escapes, identifier keys, hexadecimal, signed and dotted numbers, Infinity and NaN,
// and the Unicode white space of ECMAScript.
class RelaxedParser {
 public:
  // Only a view is kept, so the text must outlive the parser.
  explicit RelaxedParser(std::string_view text) : text_(text) {}

  std::optional<Value> parseDocument() {
    if (!IsUTF8(text_)) return std::nullopt;
    auto value = parseValue(0);
    if (!value) return std::nullopt;
    skipSpace();
    // Only white space and comments may follow the value, so "1 2" is refused. The flag catches an
    // unclosed block comment after the value, which skipSpace reports only through failed_.
    if (failed_ || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // Past the end this returns '\0', which no branch accepts, so lookahead never reads outside the
  // text.
  char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  // substr shortens the view at the end of the text, so a sequence that would run past the end
  // doesn't match. `at` must not exceed the text's size.
  bool bytesAt(size_t at, std::string_view bytes) const { return text_.substr(at, bytes.size()) == bytes; }

  // The length of the line terminator at `at` (LF, CR, CR LF, U+2028, U+2029), or 0.
  size_t lineTerminatorAt(size_t at) const {
    // CR LF is tried before a lone CR so the pair counts as one two-byte terminator.
    if (bytesAt(at, "\r\n")) return 2;
    if (bytesAt(at, "\n") || bytesAt(at, "\r")) return 1;
    if (bytesAt(at, "\xE2\x80\xA8") || bytesAt(at, "\xE2\x80\xA9")) return 3;
    return 0;
  }

  // The length of the white space or line terminator at `at`, or 0.
  size_t spaceAt(size_t at) const {
    if (size_t terminator = lineTerminatorAt(at)) return terminator;
    char c = at < text_.size() ? text_[at] : '\0';
    // Line terminators count as space, so comments and values may span lines.
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') return 1;
    static constexpr std::string_view kWide[] = {
        "\xC2\xA0",                                              // no-break space
        "\xEF\xBB\xBF",                                          // byte order mark
        "\xE1\x9A\x80", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",  // other space separators
    };
    for (auto bytes : kWide) {
      if (bytesAt(at, bytes)) return bytes.size();
    }
    // U+2000 to U+200A.
    if (bytesAt(at, "\xE2\x80") && at + 2 < text_.size()) {
      auto third = static_cast<unsigned char>(text_[at + 2]);
      if (third >= 0x80 && third <= 0x8A) return 3;
    }
    return 0;
  }

  void skipSpace() {
    while (!atEnd()) {
      char c = peek();
      if (size_t space = spaceAt(pos_)) {
        pos_ += space;
      } else if (c == '/' && peek(1) == '/') {
        while (!atEnd() && lineTerminatorAt(pos_) == 0) ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        auto end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          failed_ = true;
          // Moving to the end makes every caller see atEnd as well as the flag.
          pos_ = text_.size();
          return;
        }
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  std::optional<Value> parseValue(size_t depth) {
        skipSpace();
    if (atEnd() || failed_) return std::nullopt;
    char c = peek();
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"' || c == '\'') {
      auto s = parseString();
      if (!s) return std::nullopt;
      return Value(std::move(*s));
    }
    // A sign or dot may start a number. "+Infinity" and "-NaN" are also read by parseNumber.
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return parseNumber();
    // Any other byte is read as a word. Punctuation such as ',' gives an empty word, which matches
    // nothing and is refused.
    auto word = parseIdentifier();
    if (word == "true") return Value(true);
    if (word == "false") return Value(false);
    if (word == "null") return Value();
    if (auto special = SpecialNumber(word, false)) return Value(*special);
    return std::nullopt;
  }

  static std::optional<double> SpecialNumber(std::string_view word, bool negative) {
    // The sign applies only to Infinity; "-NaN" gives the same NaN as "NaN".
    if (word == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "NaN") return std::nan("");
    return std::nullopt;
  }

  // The same nesting limit as the strict reader: a list or object inside kJSONMaxDepth others
  // is refused.
  std::optional<Value> parseObject(size_t depth) {
    // The top value is at depth 0, so kJSONMaxDepth nested lists or objects are accepted, and one
    // more is refused.
    if (depth >= kJSONMaxDepth) return std::nullopt;
    ++pos_;
    Value::Object object;
    // Past a few keys an index finds repeated keys, so a text with many keys isn't read in
    // quadratic time; a repeated key keeps its first place and takes the last value.
    std::unordered_map<std::string, size_t> index;
    while (true) {
      skipSpace();
      if (atEnd()) return std::nullopt;
      // Checking for '}' right after a comma allows a trailing comma. "{,}" and "{a: 1,,}" still
      // fail, because their ',' yields an empty word and so no key.
      if (peek() == '}') {
        ++pos_;
        return Value(std::move(object));
      }
      std::optional<std::string> key;
      if (peek() == '"' || peek() == '\'') {
        key = parseString();
      } else if (!std::isdigit(static_cast<unsigned char>(peek()))) {
        std::string word = parseIdentifier();
        if (!word.empty()) key = word;
      }
      if (!key) return std::nullopt;
      skipSpace();
      if (peek() != ':') return std::nullopt;
      ++pos_;
      auto value = parseValue(depth + 1);
      if (!value) return std::nullopt;
      place(object, index, std::move(*key), std::move(*value));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != '}') {
        return std::nullopt;
      }
    }
  }

  static void place(Value::Object& object, std::unordered_map<std::string, size_t>& index, std::string key,
                    Value value) {
    static constexpr size_t kIndexFrom = 16;
    // Below 16 members with no index, the key goes through Object::set. Once built, the index
    // holds at least 16 keys, so it is never empty again.
    if (index.empty() && object.size() < kIndexFrom) {
      object.set(std::move(key), std::move(value));
      return;
    }
    if (index.empty()) {
      size_t i = 0;
      // The index maps each key to its offset in the object. This holds only because members are
      // appended and never removed.
      for (const auto& member : object) index.emplace(member.first, i++);
    }
    if (auto it = index.find(key); it != index.end()) {
      (object.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
      return;
    }
    // The new key's offset is the object's size before the append.
    index.emplace(key, object.size());
    object.append(std::move(key), std::move(value));
  }

  std::optional<Value> parseArray(size_t depth) {
    if (depth >= kJSONMaxDepth) return std::nullopt;
    ++pos_;
    Value::Array array;
    while (true) {
      skipSpace();
      if (atEnd()) return std::nullopt;
      if (peek() == ']') {
        ++pos_;
        return Value(std::move(array));
      }
      auto value = parseValue(depth + 1);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != ']') {
        return std::nullopt;
      }
    }
  }

  std::string parseIdentifier() {
    size_t start = pos_;
    while (!atEnd()) {
      auto c = static_cast<unsigned char>(peek());
      // Bytes of 0x80 and above are taken as part of a word unless they start a Unicode space.
      // This ends a key before a no-break space (C2 A0). Callers check that a word doesn't start
      // with a digit.
      if ((std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) && spaceAt(pos_) == 0) {
        ++pos_;
      } else {
        break;
      }
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<uint32_t> hexDigits(int count) {
    // Exactly `count` digits are read, and pos_ advances even on a bad digit. Each digit adds four
    // bits: "7e" gives 0x7E.
    if (pos_ + count > text_.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    return v;
  }

  std::optional<std::string> parseString() {
    // pos_ must be at the opening quote. The other kind of quote stands for itself inside, as in
    // 'it"s'.
    char quote = text_[pos_++];
    std::string out;
    while (!atEnd()) {
      char c = text_[pos_];
      // A string can't run over a line unescaped (U+2028 and U+2029 may stand in it, as in JSON).
      if (c == '\n' || c == '\r') return std::nullopt;
      ++pos_;
      if (c == quote) return out;
      if (c != '\\') {
        // Raw bytes, including U+2028 and U+2029, are copied as they are; the text was already
        // checked to be UTF-8.
        out += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
      // A backslash followed by a line terminator adds nothing: "one\<LF>two" gives "onetwo".
      if (size_t terminator = lineTerminatorAt(pos_)) {  // a line continuation
        pos_ += terminator;
        continue;
      }
      char e = text_[pos_++];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '0':
          if (std::isdigit(static_cast<unsigned char>(peek()))) return std::nullopt;  // no octal escapes
          out += '\0';
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
          return std::nullopt;
        case 'x': {
          auto byte = hexDigits(2);
          if (!byte) return std::nullopt;
          // The byte is appended as a code point in UTF-8, so "\xe9" gives C3 A9 and the result
          // stays UTF-8.
          velto::strings::appendUTF8(out, *byte);
          break;
        }
        case 'u': {
          auto cp = hexDigits(4);
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp < 0xDC00 && peek() == '\\' && peek(1) == 'u') {
            size_t second = pos_;
            pos_ += 2;
            auto low = hexDigits(4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = second;  // a lone high surrogate; the next escape is read on its own
              *cp = 0xFFFD;
            }
          } else if (*cp >= 0xD800 && *cp <= 0xDFFF) {
            *cp = 0xFFFD;
          }
          velto::strings::appendUTF8(out, *cp);
          break;
        }
        default: out += e; break;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  std::optional<Value> parseNumber() {
    size_t start = pos_;
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++pos_;
    }
    if (std::isalpha(static_cast<unsigned char>(peek()))) {
      // The whole word is read, so "Infinityx", "-NaNa" and "inf" are refused.
      auto special = SpecialNumber(parseIdentifier(), negative);
      if (!special) return std::nullopt;
      return Value(*special);
    }
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      pos_ += 2;
      int64_t v = 0;
      double large = 0;
      bool overflowed = false;
      size_t digits = 0;
      while (std::isxdigit(static_cast<unsigned char>(peek()))) {
        char c = text_[pos_++];
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        // The check is made before the shift that would overflow. For 0x10000000000000000, v is
        // 2^60 before the 17th digit, so the result is accumulated as a double and ends at 2^64.
        if (!overflowed && v > (INT64_MAX >> 4)) {
          overflowed = true;
          large = static_cast<double>(v);
        }
        if (overflowed) {
          large = large * 16 + d;
        } else {
          v = (v << 4) | d;
        }
        ++digits;
      }
      // "0x" with no digits is refused.
      if (digits == 0) return std::nullopt;
      if (overflowed) return Value(negative ? -large : large);
      return Value(negative ? -v : v);
    }
    // A leading zero stands alone: "0", "0.5", "0e3", never "07".
    if (peek() == '0' && std::isdigit(static_cast<unsigned char>(peek(1)))) return std::nullopt;
    bool integral = true;
    while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    if (peek() == '.') {
      integral = false;
      ++pos_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      while (std::isdigit(static_cast<unsigned char>(peek()))) ++pos_;
    }
    // The number is copied so strtoll and strtod stop at its end. A "1e" with no exponent digits
    // leaves 'e' unread and is refused below.
    std::string number(text_.substr(start, pos_ - start));
    // With the '+' dropped, a lone '+' becomes empty and is refused with the other forms that have
    // no digits.
    if (!number.empty() && number[0] == '+') number.erase(0, 1);
    if (number.empty() || number == "-" || number == "." || number == "-.") return std::nullopt;
    errno = 0;
    char* end = nullptr;
    if (integral) {
      long long v = std::strtoll(number.c_str(), &end, 10);
      // An integer outside int64 sets errno and falls through, so "9223372036854775808" becomes a
      // double.
      if (errno == 0 && end && *end == '\0') return Value(v);
      errno = 0;
    }
    double d = std::strtod(number.c_str(), &end);
    // An overflow to infinity, such as "1e400", is refused. Only the words Infinity and NaN give
    // non-finite numbers.
    if (!end || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return Value(d);
  }

  std::string_view text_;
  size_t pos_ = 0;
  // This flag is set only by an unclosed block comment.
  bool failed_ = false;
};

}  // namespace

// A new parser is made for each call, so calls share no state.
std::optional<Value> parseJSON5(std::string_view text) { return RelaxedParser(text).parseDocument(); }

}  // namespace velto
