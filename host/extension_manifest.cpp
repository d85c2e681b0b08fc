#include "host/extension_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"

namespace velto_extensions {

using velto::Value;

namespace {

constexpr size_t kManifestLimit = 8 * 1024 * 1024;
constexpr size_t kIconLimit = 16 * 1024 * 1024;

// ---- tolerant JSON ----

// JSON5 text must be UTF-8 like any JSON we read; a record holding other bytes couldn't be
// written back to the UI at all.
bool IsUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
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
  explicit RelaxedParser(std::string_view text) : text_(text) {}

  std::optional<Value> parseDocument() {
    if (!IsUTF8(text_)) return std::nullopt;
    auto value = parseValue(0);
    if (!value) return std::nullopt;
    skipSpace();
    if (failed_ || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool bytesAt(size_t at, std::string_view bytes) const { return text_.substr(at, bytes.size()) == bytes; }

  // The length of the line terminator at `at` (LF, CR, CR LF, U+2028, U+2029), or 0.
  size_t lineTerminatorAt(size_t at) const {
    if (bytesAt(at, "\r\n")) return 2;
    if (bytesAt(at, "\n") || bytesAt(at, "\r")) return 1;
    if (bytesAt(at, "\xE2\x80\xA8") || bytesAt(at, "\xE2\x80\xA9")) return 3;
    return 0;
  }

  // The length of the white space or line terminator at `at`, or 0.
  size_t spaceAt(size_t at) const {
    if (size_t terminator = lineTerminatorAt(at)) return terminator;
    char c = at < text_.size() ? text_[at] : '\0';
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
    if (depth > velto::kJSONMaxDepth) return std::nullopt;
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
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return parseNumber();
    auto word = parseIdentifier();
    if (word == "true") return Value(true);
    if (word == "false") return Value(false);
    if (word == "null") return Value();
    if (auto special = SpecialNumber(word, false)) return Value(*special);
    return std::nullopt;
  }

  static std::optional<double> SpecialNumber(std::string_view word, bool negative) {
    if (word == "Infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "NaN") return std::nan("");
    return std::nullopt;
  }

  std::optional<Value> parseObject(size_t depth) {
    ++pos_;
    Value::Object object;
    // Past a few keys an index finds repeated keys, so a text with many keys isn't read in
    // quadratic time; a repeated key keeps its first place and takes the last value.
    std::unordered_map<std::string, size_t> index;
    while (true) {
      skipSpace();
      if (atEnd()) return std::nullopt;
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
    if (index.empty() && object.size() < kIndexFrom) {
      object.set(std::move(key), std::move(value));
      return;
    }
    if (index.empty()) {
      size_t i = 0;
      for (const auto& member : object) index.emplace(member.first, i++);
    }
    if (auto it = index.find(key); it != index.end()) {
      (object.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
      return;
    }
    index.emplace(key, object.size());
    object.append(std::move(key), std::move(value));
  }

  std::optional<Value> parseArray(size_t depth) {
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
      if ((std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) && spaceAt(pos_) == 0) {
        ++pos_;
      } else {
        break;
      }
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  static void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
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

  std::optional<uint32_t> hexDigits(int count) {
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
    char quote = text_[pos_++];
    std::string out;
    while (!atEnd()) {
      char c = text_[pos_];
      // A string can't run over a line unescaped (U+2028 and U+2029 may stand in it, as in JSON).
      if (c == '\n' || c == '\r') return std::nullopt;
      ++pos_;
      if (c == quote) return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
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
          appendUTF8(out, *byte);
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
          appendUTF8(out, *cp);
          break;
        }
        default: out += e; break;
      }
    }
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
    std::string number(text_.substr(start, pos_ - start));
    if (!number.empty() && number[0] == '+') number.erase(0, 1);
    if (number.empty() || number == "-" || number == "." || number == "-.") return std::nullopt;
    errno = 0;
    char* end = nullptr;
    if (integral) {
      long long v = std::strtoll(number.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0') return Value(v);
      errno = 0;
    }
    double d = std::strtod(number.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(d)) return std::nullopt;
    return Value(d);
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// ---- paths and members ----

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
    i = slash + 1;
  }
  return parts;
}

std::string Join(const std::string& folder, std::string_view name) { return velto::files::joinPath(folder, name); }

Value::Array Strings(const Value& value) {
  Value::Array texts;
  if (!value.isArray()) return texts;
  for (const auto& entry : value.asArray()) {
    if (entry.isString()) texts.push_back(entry);
  }
  return texts;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> Localize(const Value& value, const Value::Object& messages) {
  if (!value.isString()) return std::nullopt;
  const std::string& text = value.asString();
  if (text.size() > 8 && text.rfind("__MSG_", 0) == 0 && text.compare(text.size() - 2, 2, "__") == 0) {
    std::string name = Lower(std::string_view(text).substr(6, text.size() - 8));
    for (const auto& [key, entry] : messages) {
      if (Lower(key) == name) return entry["message"].asString();
    }
  }
  return text;
}

std::optional<std::string> IconPath(const Value& value, long wanted) {
  if (value.isString()) return value.asString();
  if (!value.isObject()) return std::nullopt;
  std::optional<std::pair<long, std::string>> atLeast, largest;
  for (const auto& [key, path] : value.asObject()) {
    if (!path.isString()) continue;
    // The key's leading digits; a size too large to hold counts as the largest there is.
    long size = 0;
    size_t digits = 0;
    for (; digits < key.size() && std::isdigit(static_cast<unsigned char>(key[digits])); ++digits) {
      long digit = key[digits] - '0';
      size = size > (LONG_MAX - digit) / 10 ? LONG_MAX : size * 10 + digit;
    }
    if (digits == 0 || size <= 0) continue;
    if (size >= wanted && (!atLeast || size < atLeast->first)) atLeast.emplace(size, path.asString());
    if (!largest || size > largest->first) largest.emplace(size, path.asString());
  }
  if (atLeast) return atLeast->second;
  if (largest) return largest->second;
  return std::nullopt;
}

bool IsHostPattern(const std::string& permission) {
  return permission == "<all_urls>" || permission.find("://") != std::string::npos;
}

void AddUnique(Value::Array& list, const Value& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

// A locale names one folder below "_locales": nothing that leaves it or looks like it might.
bool IsSafeLocale(const std::string& locale) {
  return !locale.empty() && locale.find('/') == std::string::npos && locale.find('\0') == std::string::npos &&
         locale != "." && locale.find("..") == std::string::npos;
}

// The app's own localisations: it ships in English.
std::string PreferredLocalization() { return "en"; }

std::vector<std::string> LocaleCandidates(const Value::Object& manifest) {
  std::vector<std::string> candidates;
  std::string preferred = PreferredLocalization();
  std::replace(preferred.begin(), preferred.end(), '-', '_');
  if (preferred == "en") preferred = "en_US";
  if (!preferred.empty()) {
    candidates.push_back(preferred);
    if (auto underscore = preferred.find('_'); underscore != std::string::npos) {
      candidates.push_back(preferred.substr(0, underscore));
    }
  }
  if (const Value* fallback = manifest.find("default_locale"); fallback && fallback->isString()) {
    candidates.push_back(fallback->asString());
  }
  candidates.push_back("en");
  candidates.push_back("en_US");
  return candidates;
}

std::optional<std::vector<uint8_t>> DecodeBase64Loosely(std::string_view key) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : key) {
    auto index = kAlphabet.find(c);
    if (index == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

const char* MediaType(std::string_view extension) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"bmp", "image/bmp"},   {"gif", "image/gif"}, {"ico", "image/x-icon"}, {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},  {"png", "image/png"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return type;
  }
  return nullptr;
}

}  // namespace

std::optional<Value> ParseRelaxedJSON(std::string_view text) { return RelaxedParser(text).parseDocument(); }

std::optional<Value::Object> LoadJSON(const std::string& path) {
  auto read = velto::files::readBounded(path, kManifestLimit);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  auto parsed = ParseRelaxedJSON(read.contents);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  return std::move(parsed->asObject());
}

bool IsExtensionId(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::optional<std::string> IdForKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  auto bytes = DecodeBase64Loosely(key);
  if (!bytes) return std::nullopt;
  auto digest = velto::crypto::sha256(velto::crypto::ByteView(bytes->data(), bytes->size()));
  std::string id;
  for (size_t i = 0; i < 16 && i < digest.size(); ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return id;
}

std::optional<std::string> DataURL(const std::string& folder, std::string_view given) {
  if (given.empty()) return std::nullopt;
  std::string_view path = given.front() == '/' ? given.substr(1) : given;
  auto folderParts = Components(folder);
  auto fullParts = Components(Join(folder, path));
  if (fullParts.size() <= folderParts.size() ||
      !std::equal(folderParts.begin(), folderParts.end(), fullParts.begin())) {
    return std::nullopt;
  }
  std::string relative;
  for (size_t i = folderParts.size(); i < fullParts.size(); ++i) {
    if (!relative.empty()) relative += '/';
    relative += fullParts[i];
  }
  // Read below the folder without following links, so a link can't lead out of it either.
  int folderFD = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFD < 0) return std::nullopt;
  auto read = velto::files::readBoundedAt(folderFD, relative, kIconLimit);
  close(folderFD);
  if (read.status != velto::files::ReadStatus::ok || read.contents.empty()) return std::nullopt;
  const std::string& last = fullParts.back();
  auto dot = last.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const char* type = MediaType(Lower(std::string_view(last).substr(dot + 1)));
  if (!type) return std::nullopt;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(read.contents.data()), read.contents.size());
  return std::string("data:") + type + ";base64," + velto::encoding::base64Encode(bytes);
}

Value::Object ReadManifest(const std::string& folder) {
  auto loaded = LoadJSON(Join(folder, "manifest.json"));
  if (!loaded) return Value::Object{{"error", "Manifest file is missing or unreadable"}};
  const Value::Object& manifest = *loaded;
  const Value m(manifest);

  Value::Object messages;
  std::set<std::string> merged;  // the keys of `messages`, looked up without a scan
  std::set<std::string> tried;
  for (const auto& candidate : LocaleCandidates(manifest)) {
    if (!tried.insert(candidate).second || !IsSafeLocale(candidate)) continue;
    auto file = LoadJSON(Join(Join(Join(folder, "_locales"), candidate), "messages.json"));
    if (!file) continue;
    for (const auto& [key, entry] : *file) {
      if (!entry.isObject() || !entry["message"].isString()) {
        return Value::Object{{"error", "The localization file _locales/" + candidate + "/messages.json is invalid"}};
      }
    }
    for (const auto& [key, entry] : *file) {
      if (merged.insert(key).second) messages.append(key, entry);
    }
  }

  const Value* action = nullptr;
  for (const char* key : {"action", "browser_action", "page_action"}) {
    if (const Value* candidate = manifest.find(key); candidate && candidate->isObject()) {
      action = candidate;
      break;
    }
  }
  Value::Array permissions, hosts;
  for (const auto& entry : Strings(m["permissions"])) {
    if (IsHostPattern(entry.asString())) {
      AddUnique(hosts, entry);
    } else {
      permissions.push_back(entry);
    }
  }
  for (const auto& entry : Strings(m["host_permissions"])) AddUnique(hosts, entry);
  if (m["content_scripts"].isArray()) {
    for (const auto& script : m["content_scripts"].asArray()) {
      if (!script.isObject()) continue;
      for (const auto& entry : Strings(script["matches"])) AddUnique(hosts, entry);
    }
  }

  Value::Object record;
  record.set("name", Localize(m["name"], messages).value_or(""));
  if (auto shortName = Localize(m["short_name"], messages)) record.set("shortName", *shortName);
  record.set("version", m["version"].isString() ? m["version"].asString() : std::string());
  record.set("description", Localize(m["description"], messages).value_or(""));
  // Infinity and NaN read as numbers but can't reach the UI: they count as no number.
  const Value& manifestVersion = m["manifest_version"];
  bool finite = manifestVersion.isInt() || (manifestVersion.isDouble() && std::isfinite(manifestVersion.asDouble()));
  record.set("manifestVersion", finite ? manifestVersion : Value(2));
  if (auto path = IconPath(m["icons"], 128)) {
    if (auto url = DataURL(folder, *path)) record.set("icon", *url);
  }
  record.set("permissions", std::move(permissions));
  record.set("optionalPermissions", Strings(m["optional_permissions"]));
  record.set("hostPermissions", std::move(hosts));
  record.set("hasAction", action != nullptr);
  if (action) {
    const Value& popup = (*action)["default_popup"];
    if (popup.isString() && !popup.asString().empty()) record.set("popup", popup);
    if (auto title = Localize((*action)["default_title"], messages)) record.set("actionTitle", *title);
  }
  std::optional<std::string> actionIcon;
  if (action) {
    if (auto path = IconPath((*action)["default_icon"], 32)) actionIcon = DataURL(folder, *path);
  }
  if (!actionIcon) {
    if (auto path = IconPath(m["icons"], 32)) actionIcon = DataURL(folder, *path);
  }
  if (actionIcon) record.set("actionIcon", *actionIcon);
  const Value& optionsPage = m["options_ui"].isObject() ? m["options_ui"]["page"] : m["options_page"];
  if (optionsPage.isString()) record.set("optionsPage", optionsPage);
  if (m["side_panel"].isObject() && m["side_panel"]["default_path"].isString()) {
    record.set("sidePanel", m["side_panel"]["default_path"]);
  }
  const Value& incognito = m["incognito"];
  record.set("incognitoSplit", incognito.isString() && incognito.asString() == "split");
  record.set("incognitoAllowed", !(incognito.isString() && incognito.asString() == "not_allowed"));
  if (m["homepage_url"].isString()) record.set("homepageUrl", m["homepage_url"]);
  if (m["key"].isString()) {
    if (auto id = IdForKey(m["key"].asString())) record.set("id", *id);
  }
  return record;
}

}  // namespace velto_extensions
