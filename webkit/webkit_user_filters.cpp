// The user's filter text: lines, comments, hosts-file lines and network rules; the digest and the
// cached JSON form.
#include "webkit/webkit_user_filters.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"

using velto::Value;

namespace {

// Stands for "||": a scheme, one or more slashes, then optional leading labels ending in a dot.
// For example, "||ads.test" matches both ads.test and x.ads.test.
constexpr std::string_view kDomainAnchor = "^[^:]+://+([^:/]+\\.)?";
// Stands for "^" as exactly one character outside letters, digits, "_", ".", "%" and "-". Because
// it needs a character, the end of the URL is covered by a separate "$" pattern.
constexpr std::string_view kSeparator = "[^a-zA-Z0-9_.%-]";
// These characters are backslash-escaped when a pattern character is copied literally into the
// regex.
constexpr std::string_view kRegexSpecials = ".*+?()[]\\$^|{}";

// Several option names map to one content-blocker type, so "xhr", "websocket" and "other" all give
// "raw". An unknown name gives nullopt, and networkLine then tries its remaining options.
std::optional<std::string_view> simpleType(std::string_view option) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"script", "script"},   {"image", "image"},        {"stylesheet", "style-sheet"}, {"css", "style-sheet"},
      {"font", "font"},       {"media", "media"},        {"xmlhttprequest", "raw"},     {"xhr", "raw"},
      {"websocket", "raw"},   {"object", "raw"},         {"other", "raw"},              {"ping", "ping"},
      {"beacon", "ping"}};
  for (const auto& [name, type] : kTypes)
    if (name == option) return type;
  return std::nullopt;
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Non-empty, with ASCII letters of either case, digits, dots and hyphens only.
bool isHostText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isAlnum(c) && c != '.' && c != '-') return false;
  return true;
}

std::string lower(std::string_view text) { return velto::strings::lowerASCII(text); }

// Writes a compact JSON array with no spaces, such as ["a","b"].
void appendStrings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    velto::writeJSONString(items[i], out);
  }
  out += ']';
}

// A hosts-file line: "0.0.0.0" or "127.0.0.1", white space, and a host of lower-case letters,
// digits, dots and hyphens.
std::optional<std::string_view> hostsLine(std::string_view line) {
  std::string_view rest;
  if (line.rfind("0.0.0.0", 0) == 0) rest = line.substr(7);
  else if (line.rfind("127.0.0.1", 0) == 0) rest = line.substr(9);
  else return std::nullopt;
  size_t i = 0;
  while (i < rest.size()) {
    auto point = velto::utf8::codePointAt(rest, i);
    if (!u_isUWhiteSpace(static_cast<UChar32>(point.value))) break;
    i += point.length;
  }
  if (i == 0 || i == rest.size()) return std::nullopt;
  std::string_view host = rest.substr(i);
  // Upper-case hosts fail here, unlike isHostText.
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
  return host;
}

// Covers tab plus the Unicode Zs space separators. Line breaks are absent because forEachLine has
// already split on them.
bool isSpaceSeparator(char32_t c) { return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

std::string_view trimLine(std::string_view line) {
  size_t start = 0;
  while (start < line.size()) {
    auto point = velto::utf8::codePointAt(line, start);
    if (!isSpaceSeparator(point.value)) break;
    start += point.length;
  }
  size_t end = line.size();
  // Walks backward one code point at a time, never past the first kept code point.
  while (end > start) {
    size_t begin = velto::utf8::codePointStart(line, end);
    if (!isSpaceSeparator(velto::utf8::codePointAt(line, begin).value)) break;
    end = begin;
  }
  return line.substr(start, end - start);
}

// Calls `each` with every non-empty line, split at any of the newline characters.
template <typename Each>
void forEachLine(std::string_view text, Each&& each) {
  size_t start = 0, i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t breakLength = 0;
    // Breaks on LF, VT, FF, CR, NEL (C2 85), and LS or PS (E2 80 A8/A9). In "\r\n" the empty piece
    // between the two is skipped by the i > start test.
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') breakLength = 1;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) breakLength = 2;
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      breakLength = 3;
    if (!breakLength) {
      ++i;
      continue;
    }
    if (i > start) each(text.substr(start, i - start));
    i += breakLength;
    start = i;
  }
  if (start < text.size()) each(text.substr(start));
}

void addAll(std::map<std::string, std::set<std::string>>& map, const std::vector<std::string>& domains,
            const std::string& selector) {
  // A rule with no domains goes under "*". Sets drop duplicate selectors.
  if (domains.empty()) map["*"].insert(selector);
  for (const auto& domain : domains) map[domain].insert(selector);
}

WebKitUserFilters::SelectorMap listed(std::map<std::string, std::set<std::string>>&& map) {
  WebKitUserFilters::SelectorMap out;
  // Turns each set into a sorted vector with no duplicates; keys stay in sorted order.
  for (auto& [key, set] : map) out.emplace(key, std::vector<std::string>(set.begin(), set.end()));
  return out;
}

}  // namespace

const WebKitUserFilters& WebKitUserFilters::none() {
  // A single shared empty instance that is built on first use.
  static const WebKitUserFilters empty;
  return empty;
}

std::string WebKitUserFilters::digestOf(std::string_view text) {
  // The fixed "3\n" prefix is hashed with the text, so the digest depends on both.
  std::string input = "3\n";
  input.append(text);
  auto hash = velto::crypto::sha256(velto::crypto::view(input));
  // Keeps the first 8 bytes of the SHA-256, giving 16 hex characters.
  return velto::encoding::hexEncode(std::span<const uint8_t>(hash.data(), 8));
}

WebKitUserFilters WebKitUserFilters::parse(std::string_view text) {
  WebKitUserFilters out;
  out.digest = digestOf(text);
  std::map<std::string, std::set<std::string>> hide, unhide;
  std::set<std::string> strict, strictAllow;
  forEachLine(text, [&](std::string_view raw) {
    std::string_view line = trimLine(raw);
    // Blank lines, "!" comments, "[" headers, and "# " or a lone "#" count as neither accepted nor
    // rejected.
    if (line.empty() || line.front() == '!' || line.front() == '[' || line.rfind("# ", 0) == 0 || line == "#") return;
    // A line that cosmeticParts recognises is settled here and never reaches networkLine.
    if (auto cosmetic = cosmeticParts(line)) {
      if (!cosmetic->valid) {
        ++out.rejected;
      } else if (cosmetic->exception) {
        addAll(unhide, cosmetic->domains, cosmetic->selector);
        ++out.accepted;
      } else if (isProcedural(cosmetic->selector)) {
        auto json = proceduralJSON(cosmetic->selector);
        // void(++...) lets the lambda count the rejection and return in one statement.
        if (!json) return void(++out.rejected);
        addAll(hide, cosmetic->domains, *json);
        ++out.accepted;
      } else if (cosmetic->selector.find_first_of("{}") != std::string::npos) {
        ++out.rejected;
      } else {
        addAll(hide, cosmetic->domains, cosmetic->selector);
        ++out.accepted;
      }
      return;
    }
    // nullopt counts as rejected. An empty vector still counts as accepted, for example a
    // document-only host that went into a strict set.
    auto rules = networkLine(line, strict, strictAllow);
    if (!rules) return void(++out.rejected);
    ++out.accepted;
    for (auto& rule : *rules) out.network.push_back(std::move(rule));
  });
  out.hide = listed(std::move(hide));
  out.unhide = listed(std::move(unhide));
  // The sets give sorted host lists with no duplicates.
  out.strictHosts.assign(strict.begin(), strict.end());
  out.strictAllowHosts.assign(strictAllow.begin(), strictAllow.end());
  return out;
}

std::optional<std::vector<WebKitUserFilters::NetworkRule>> WebKitUserFilters::networkLine(
    std::string_view input, std::set<std::string>& strict, std::set<std::string>& strictAllow) {
  std::string line(input);
  if (!line.empty() && (line[0] == '0' || line[0] == '1')) {
    if (auto host = hostsLine(line)) line = "||" + std::string(*host) + "^";
  }
  bool exception = line.rfind("@@", 0) == 0;
  std::string_view text = line;
  if (exception) text.remove_prefix(2);

  std::string_view pattern = text;
  std::vector<std::string> options;
  // Text wrapped in slashes is not split at '$'. Its pattern is then rejected below when it is at
  // least two characters long.
  bool regexLike = text.size() >= 1 && text.front() == '/' && text.back() == '/';
  if (!regexLike) {
    size_t dollar = text.rfind('$');
    // Splits at the last '$'; a '$' at position 0 stays in the pattern. Options are lower-cased,
    // and empty ones from ",," are skipped.
    if (dollar != std::string_view::npos && dollar != 0) {
      pattern = text.substr(0, dollar);
      std::string_view list = text.substr(dollar + 1);
      size_t start = 0;
      // The loop ends once start passes the list end, so a trailing piece with no comma is still
      // read.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > start) options.push_back(lower(list.substr(start, comma - start)));
        start = comma + 1;
      }
    }
  }
  if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') return std::nullopt;
  // Any byte of 0x80 or above, meaning any non-ASCII pattern, rejects the line.
  for (char c : pattern)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;

  std::optional<std::string> loadType;
  bool important = false, caseSensitive = false, document = false, frame = false;
  std::vector<std::string> types, included, excluded;
  // Any option not recognised here rejects the whole line. A later load-type option overrides an
  // earlier one.
  for (const auto& option : options) {
    if (option == "third-party" || option == "3p") loadType = "third-party";
    else if (option == "~third-party" || option == "1p" || option == "first-party" || option == "~3p") loadType = "first-party";
    else if (option == "important") important = true;
    else if (option == "match-case") caseSensitive = true;
    else if (option == "all" || option == "document" || option == "doc") document = true;
    else if (auto type = simpleType(option)) types.emplace_back(*type);
    else if (option == "subdocument" || option == "frame") frame = true;
    else if (option.rfind("domain=", 0) == 0 || option.rfind("from=", 0) == 0) {
      // Pieces are split at '|', and each gets a leading "*". "domain=a.test|~b.a.test" gives
      // included "*a.test" and excluded "*b.a.test", which the mixed-list check below then
      // rejects.
      std::string_view list = std::string_view(option).substr(option.find('=') + 1);
      size_t start = 0;
      while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string_view::npos) bar = list.size();
        std::string_view piece = list.substr(start, bar - start);
        start = bar + 1;
        if (piece.empty()) continue;
        if (piece.front() == '~') excluded.push_back("*" + std::string(piece.substr(1)));
        else included.push_back("*" + std::string(piece));
      }
      std::vector<std::string> all = included;
      all.insert(all.end(), excluded.begin(), excluded.end());
      // Checks the lists gathered so far, including those from earlier domain= options.
      if (domainsHaveEntities(all)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // A line that lists both included and excluded domains is rejected.
  if (!included.empty() && !excluded.empty()) return std::nullopt;

  // A "||host^" line with no options enters the strict set (strictAllow for "@@") and still yields
  // rules. With a document option, the host enters only when no domain lists were given. Without a
  // type or frame option, the line then yields no rule: an empty vector when the host was added,
  // otherwise rejection.
  auto host = pureHost(pattern);
  auto& strictSet = exception ? strictAllow : strict;
  if (!document) {
    if (host && options.empty()) strictSet.insert(*host);
  } else {
    bool added = false;
    if (host && included.empty() && excluded.empty()) {
      strictSet.insert(*host);
      added = true;
    }
    if (types.empty() && !frame) {
      if (added) return std::vector<NetworkRule>{};
      return std::nullopt;
    }
  }

  auto patterns = urlFilterPatterns(pattern);
  if (patterns.empty()) return std::nullopt;
  // Duplicates such as "script,css,stylesheet" collapse to a single type entry.
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  struct Variant {
    std::vector<std::string> types;
    bool childFrame = false;
  };
  std::vector<Variant> variants;
  // A type list gives one variant with resource-type. No types and no frame give one variant
  // without it. A frame option adds a "document" variant limited to child frames, so
  // "$script,frame" gives two variants.
  if (!types.empty()) variants.push_back({types, false});
  else if (!frame) variants.push_back({});
  if (frame) variants.push_back({{"document"}, true});

  std::vector<NetworkRule> rules;
  // An exception takes 30 even when also important; important takes 40, and all others take 10.
  int64_t priority = exception ? 30 : important ? 40 : 10;
  // One rule is written per pattern and variant: "||ads.test/x^$script,frame" gives 2 patterns
  // times 2 variants, 4 rules.
  for (const auto& filter : patterns) {
    for (const auto& variant : variants) {
      // Keys in byte order: "action" then "trigger"; within the trigger "if-domain",
      // "load-context", "load-type", "resource-type", "unless-domain", "url-filter",
      // "url-filter-is-case-sensitive".
      std::string json = exception ? R"({"action":{"type":"ignore-previous-rules"},"trigger":{)"
                                   : R"({"action":{"type":"block"},"trigger":{)";
      if (!included.empty()) {
        json += "\"if-domain\":";
        appendStrings(json, included);
        json += ',';
      }
      if (variant.childFrame) json += R"("load-context":["child-frame"],)";
      if (loadType) {
        json += "\"load-type\":";
        appendStrings(json, {*loadType});
        json += ',';
      }
      if (!variant.types.empty()) {
        json += "\"resource-type\":";
        appendStrings(json, variant.types);
        json += ',';
      }
      if (!excluded.empty()) {
        json += "\"unless-domain\":";
        appendStrings(json, excluded);
        json += ',';
      }
      json += "\"url-filter\":";
      velto::writeJSONString(filter, json);
      // This key sorts last, so it is appended only when match-case was given.
      if (caseSensitive) json += ",\"url-filter-is-case-sensitive\":true";
      json += "}}";
      rules.push_back(NetworkRule{priority, exception, std::move(json)});
    }
  }
  return rules;
}

std::vector<std::string> WebKitUserFilters::urlFilterPatterns(std::string_view pattern) {
  std::string prefix, suffix;
  bool domainAnchor = false;
  // "||" becomes the domain-anchor regex, and a single "|" becomes a start anchor.
  if (pattern.rfind("||", 0) == 0) {
    pattern.remove_prefix(2);
    prefix = kDomainAnchor;
    domainAnchor = true;
  } else if (pattern.rfind("|", 0) == 0) {
    pattern.remove_prefix(1);
    prefix = "^";
  }
  // A trailing '|' becomes an end anchor unless a backslash precedes it.
  if (!pattern.empty() && pattern.back() == '|' && !(pattern.size() >= 2 && pattern[pattern.size() - 2] == '\\')) {
    pattern.remove_suffix(1);
    suffix = "$";
  }
  bool trailingSeparator = false;
  // A trailing '^' is handled separately only when there is no end anchor.
  if (suffix.empty() && !pattern.empty() && pattern.back() == '^') {
    pattern.remove_suffix(1);
    trailingSeparator = true;
  }
  // A leading '*' on an unanchored start, or a trailing '*' on an open end, adds nothing to a
  // regex search, so it is dropped.
  if (prefix.empty())
    while (!pattern.empty() && pattern.front() == '*') pattern.remove_prefix(1);
  if (suffix.empty() && !trailingSeparator)
    while (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
  std::string body;
  bool plainHost = true;
  // plainHost stays true only if every remaining character is a letter, digit, dot or hyphen.
  for (char c : pattern) {
    if (!isAlnum(c) && c != '.' && c != '-') plainHost = false;
    if (c == '*') body += ".*";
    else if (c == '^') body += kSeparator;
    else {
      if (kRegexSpecials.find(c) != std::string_view::npos) body += '\\';
      body += c;
    }
  }
  if (trailingSeparator) {
    // "||ads.test^" gives one pattern ending in a separator character. Other trailing-"^" patterns
    // get two: one requiring a separator character and one ending at the URL's end.
    if (domainAnchor && plainHost) return {prefix + body + std::string(kSeparator)};
    return {prefix + body + std::string(kSeparator), prefix + body + "$"};
  }
  std::string whole = prefix + body + suffix;
  // A pattern with nothing left, such as "*", matches every URL.
  if (whole.empty()) whole = ".*";
  return {whole};
}

std::optional<std::string> WebKitUserFilters::pureHost(std::string_view pattern) {
  // "||Ads.Test^" gives "ads.test". "||^" leaves an empty host, which isHostText rejects.
  if (pattern.size() < 3 || pattern.rfind("||", 0) != 0 || pattern.back() != '^') return std::nullopt;
  std::string_view host = pattern.substr(2, pattern.size() - 3);
  if (!isHostText(host)) return std::nullopt;
  return lower(host);
}

// Every entry from networkLine begins with "*", so checking starts at index 1. A bare "*", from a
// lone "~" piece, has size 1 and is rejected.
bool WebKitUserFilters::domainsHaveEntities(const std::vector<std::string>& domains) {
  for (const auto& domain : domains) {
    if (domain.size() < 2) return true;
    if (domain.size() >= 2 && domain.compare(domain.size() - 2, 2, ".*") == 0) return true;
    for (size_t i = 1; i < domain.size(); ++i) {
      char c = domain[i];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return true;
    }
  }
  return false;
}

// ---- the cached JSON form

Value WebKitUserFilters::stringArray(const std::vector<std::string>& items) {
  Value::Array out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(Value(item));
  return Value(std::move(out));
}

namespace {

// Object keys are appended in the map's sorted order.
Value selectorMap(const WebKitUserFilters::SelectorMap& map) {
  Value::Object out;
  for (const auto& [key, selectors] : map) out.append(key, WebKitUserFilters::stringArray(selectors));
  return Value(std::move(out));
}

// A missing or non-object value, or any list that is not all strings, fails the whole map.
std::optional<WebKitUserFilters::SelectorMap> readSelectorMap(const Value* value) {
  if (!value || !value->isObject()) return std::nullopt;
  WebKitUserFilters::SelectorMap out;
  for (const auto& [key, list] : value->asObject()) {
    auto strings = WebKitUserFilters::stringsOf(&list);
    if (!strings) return std::nullopt;
    out[key] = std::move(*strings);
  }
  return out;
}

}  // namespace

// All or nothing: one non-string item makes the result nullopt.
std::optional<std::vector<std::string>> WebKitUserFilters::stringsOf(const Value* value) {
  if (!value || !value->isArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value->asArray()) {
    if (!item.isString()) return std::nullopt;
    out.push_back(item.asString());
  }
  return out;
}

// Writes the fields fromJSON reads back; rules keep their JSON text unparsed.
Value WebKitUserFilters::toJSON() const {
  Value::Array rules;
  rules.reserve(network.size());
  for (const auto& rule : network)
    rules.push_back(Value::object({{"priority", rule.priority}, {"exception", rule.exception}, {"json", rule.json}}));
  return Value::object({{"digest", digest},
                        {"network", Value(std::move(rules))},
                        {"hide", selectorMap(hide)},
                        {"unhide", selectorMap(unhide)},
                        {"strictHosts", WebKitUserFilters::stringArray(strictHosts)},
                        {"strictAllowHosts", WebKitUserFilters::stringArray(strictAllowHosts)},
                        {"accepted", accepted},
                        {"rejected", rejected}});
}

std::optional<WebKitUserFilters> WebKitUserFilters::fromJSON(const Value& value) {
  if (!value.isObject()) return std::nullopt;
  WebKitUserFilters out;
  const Value* digestValue = value.find("digest");
  const Value* networkValue = value.find("network");
  const Value* acceptedValue = value.find("accepted");
  const Value* rejectedValue = value.find("rejected");
  // The digest, network list and both counters are required and type-checked; any failure discards
  // the whole cache.
  if (!digestValue || !digestValue->isString() || !networkValue || !networkValue->isArray() || !acceptedValue ||
      !acceptedValue->isInt() || !rejectedValue || !rejectedValue->isInt())
    return std::nullopt;
  out.digest = digestValue->asString();
  for (const auto& item : networkValue->asArray()) {
    const Value* priority = item.find("priority");
    const Value* exception = item.find("exception");
    const Value* json = item.find("json");
    if (!item.isObject() || !priority || !priority->isInt() || !exception || !exception->isBool() || !json ||
        !json->isString())
      return std::nullopt;
    out.network.push_back(NetworkRule{priority->asInt(), exception->asBool(), json->asString()});
  }
  auto hideMap = readSelectorMap(value.find("hide"));
  auto unhideMap = readSelectorMap(value.find("unhide"));
  auto strict = WebKitUserFilters::stringsOf(value.find("strictHosts"));
  auto strictAllow = WebKitUserFilters::stringsOf(value.find("strictAllowHosts"));
  // The selector maps and host lists are required too; all four must parse before any is stored.
  if (!hideMap || !unhideMap || !strict || !strictAllow) return std::nullopt;
  out.hide = std::move(*hideMap);
  out.unhide = std::move(*unhideMap);
  out.strictHosts = std::move(*strict);
  out.strictAllowHosts = std::move(*strictAllow);
  out.accepted = acceptedValue->asInt();
  out.rejected = rejectedValue->asInt();
  return out;
}
