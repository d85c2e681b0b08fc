/*
 * Reads the files a user picks for import: Netscape-format bookmark HTML and password CSV exports.
 * `Graphemes` steps through UTF-8 text by user-perceived characters, using fast paths for plain
 * ASCII and building an ICU break iterator lazily on first need. `TagScanner` reads tags at those
 * boundaries, `textOf` collects the text between them, and `walk` turns the tag stream into folder
 * and link events for a sink. `TreeSink` builds a `BookmarkNode` tree and `JSONSink` writes the
 * same shape as JSON text directly. `CSV::parse` splits rows, and `PasswordsCSV` maps header names
 * to `Credential` fields; `readTextFile` supplies the text, reading non-UTF-8 bytes as Latin-1.
 */
#include "import/file_imports.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "import/import_result.h"
#include "import/secret_wire.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

namespace {

// `U8_NEXT` leaves a negative code point for an ill-formed sequence, which the callers check with
// `cp >= 0`.
UChar32 firstScalar(std::string_view c) {
  int32_t i = 0;
  UChar32 cp = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(c.data()), i, static_cast<int32_t>(c.size()), cp);
  return cp;
}
// A multi-byte character is judged by its first code point, so a letter followed by a combining
// mark still counts as alphanumeric.
bool isAlnum(std::string_view c) {
  if (c.size() == 1) {
    unsigned char b = static_cast<unsigned char>(c[0]);
    if (b < 0x80) return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
  }
  UChar32 cp = firstScalar(c);
  return cp >= 0 && (u_isalpha(cp) || u_isdigit(cp) || u_charType(cp) == U_LETTER_NUMBER ||
                     u_charType(cp) == U_OTHER_NUMBER);
}
// The ASCII range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool isSpace(std::string_view c) {
  if (c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80) {
    char b = c[0];
    return b == ' ' || (b >= '\t' && b <= '\r');
  }
  UChar32 cp = firstScalar(c);
  return cp >= 0 && u_isUWhiteSpace(cp);
}
// ASCII-only text is lower-cased byte by byte; anything else goes through ICU's root-locale
// lower-casing, whose output may differ in length.
std::string lowered(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}
// Whitespace is trimmed by whole characters from both ends, so a space carrying a combining mark
// is neither split nor removed by halves.
std::string trimmed(const std::string& s) {
  Graphemes chars(s);
  size_t b = 0, e = s.size();
  while (b < e && isSpace(chars.at(b))) b = chars.next(b);
  while (e > b) {
    size_t p = chars.previous(e);
    if (!isSpace(std::string_view(s).substr(p, e - p))) break;
    e = p;
  }
  return s.substr(b, e - b);
}

}  // namespace

struct Graphemes::Breaker {
  UText* text = nullptr;
  std::unique_ptr<icu::BreakIterator> it;
  ~Breaker() { utext_close(text); }
};

Graphemes::Graphemes(std::string_view text) : text_(text) {}
Graphemes::~Graphemes() = default;

namespace {
bool ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
}  // namespace

// Returns the end of the character that starts at byte `p`, which must itself be a boundary; at or
// past the end it returns the text's size.
size_t Graphemes::next(size_t p) const {
  if (p >= text_.size()) return text_.size();
  // An ASCII character other than CR followed by ASCII (or the end) stands alone: nothing that
  // extends a character is ASCII.
  if (ascii(text_[p]) && text_[p] != '\r' && (p + 1 == text_.size() || ascii(text_[p + 1]))) return p + 1;
  // CR LF forms a single character, so a CRLF line ending is stepped over in one move.
  if (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n' &&
      (p + 2 == text_.size() || ascii(text_[p + 2])))
    return p + 2;
  if (!breaker_) {
    // The iterator is built on first need from a const method, so the cast lets this call fill the
    // cache.
    auto* self = const_cast<Graphemes*>(this);
    self->breaker_ = std::make_unique<Breaker>();
    UErrorCode status = U_ZERO_ERROR;
    breaker_->text = utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status);
    // Making a break iterator loads its rules; one per thread is made once and cloned.
    thread_local std::unique_ptr<icu::BreakIterator> prototype(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (prototype) breaker_->it.reset(prototype->clone());
    if (U_SUCCESS(status) && breaker_->it) {
      breaker_->it->setText(breaker_->text, status);
    }
    // On any ICU failure the iterator is dropped, and later calls fall back to stepping one byte.
    if (U_FAILURE(status)) breaker_->it.reset();
  }
  if (!breaker_->it) return p + 1;
  // `following` returns the first boundary after `p`; DONE is mapped to the text's end.
  int32_t n = breaker_->it->following(static_cast<int32_t>(p));
  return n == icu::BreakIterator::DONE ? text_.size() : static_cast<size_t>(n);
}

// Returns the start of the character that ends at `p`. The fast path needs `p-1`, its neighbours
// on both sides ASCII and `p-1` not '\n' (which could close a CR LF pair).
size_t Graphemes::previous(size_t p) const {
  if (p == 0) return 0;
  if (ascii(text_[p - 1]) && (p == text_.size() || ascii(text_[p])) && text_[p - 1] != '\n' &&
      (p < 2 || ascii(text_[p - 2])))
    return p - 1;
  // Walk forward from a known boundary: the start, or the last plain ASCII character before p.
  size_t start = p - 1;
  while (start > 0 && !(ascii(text_[start]) && ascii(text_[start - 1]) && text_[start] != '\n')) --start;
  // Stepping forward with `next` from `start` lands on every boundary up to `p`; the last one
  // before `p` is the answer.
  size_t q = start, last = start;
  while (q < p) {
    last = q;
    q = next(q);
  }
  return last;
}

// Returns the next tag after the current position, skipping text and `<!-- -->` comments, or
// nothing at the end. Offsets are bytes at character boundaries.
std::optional<TagScanner::Token> TagScanner::next() {
  const size_t n = chars_.size();
  // Compares a whole character, so a "<" carrying a combining mark is not a "<".
  auto is = [&](size_t p, std::string_view c) { return p < n && chars_.at(p) == c; };
  while (position_ < n) {
    if (!is(position_, "<")) {
      position_ = chars_.next(position_);
      continue;
    }
    size_t lt = position_;
    size_t i = chars_.next(lt);
    if (is(i, "!") && is(i + 1, "-") && is(i + 2, "-")) {
      for (i += 3; i < n; i = chars_.next(i)) {
        if (is(i, "-") && is(i + 1, "-") && is(i + 2, ">")) break;
      }
      // A comment that is never closed swallows the rest of the text.
      position_ = i < n ? i + 3 : n;
      continue;
    }
    Token token;
    token.start = lt;
    if (is(i, "/")) {
      token.end = true;
      i = chars_.next(i);
    }
    size_t nameStart = i;
    while (i < n && isAlnum(chars_.at(i))) i = chars_.next(i);
    // A "<" not followed by a name, as in "< b" or "<=", is plain text; scanning resumes just past
    // it.
    if (i == nameStart) {
      position_ = chars_.next(lt);
      continue;
    }
    std::string_view all = chars_.text();
    token.name = lowered(all.substr(nameStart, i - nameStart));
    while (i < n && !is(i, ">")) {
      if (isSpace(chars_.at(i)) || is(i, "/")) {
        i = chars_.next(i);
        continue;
      }
      size_t a = i;
      while (i < n && !isSpace(chars_.at(i)) && !is(i, "=") && !is(i, ">")) i = chars_.next(i);
      std::string_view attribute = all.substr(a, i - a);
      std::string value;
      if (is(i, "=")) {
        i = chars_.next(i);
        // A quoted value runs to the matching quote character; with no closing quote it runs to
        // the end of the text.
        if (is(i, "\"") || is(i, "'")) {
          std::string_view quote = chars_.at(i);
          i = chars_.next(i);
          size_t v = i;
          while (i < n && chars_.at(i) != quote) i = chars_.next(i);
          value = std::string(all.substr(v, i - v));
          if (i < n) i = chars_.next(i);
        } else {
          size_t v = i;
          while (i < n && !isSpace(chars_.at(i)) && !is(i, ">")) i = chars_.next(i);
          value = std::string(all.substr(v, i - v));
        }
      }
      // Attribute names are lower-cased and a later duplicate replaces an earlier one; values stay
      // raw, with entities undecoded.
      if (!attribute.empty()) token.attributes[lowered(attribute)] = value;
    }
    position_ = i < n ? chars_.next(i) : n;
    // Attributes seen in an end tag are discarded.
    if (token.end) token.attributes.clear();
    return token;
  }
  return std::nullopt;
}

// Decodes the named entities amp, lt, gt, quot, apos and nbsp, plus decimal and hexadecimal
// numeric ones: "&amp;" gives "&" and "&#x41;" gives "A". Anything unrecognised keeps its "&", and
// the text after it is copied as it stands.
std::string NetscapeBookmarks::decodeEntities(const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  Graphemes chars(text);
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    size_t after = chars.next(i);
    if (chars.at(i) != "&") {
      out.append(text, i, after - i);
      i = after;
      continue;
    }
    // ";" among the first 12 characters from the "&" on.
    size_t semi = 0, k = after;
    for (int seen = 1; k < n && seen < 12; ++seen, k = chars.next(k)) {
      if (chars.at(k) == ";") {
        semi = k;
        break;
      }
    }
    // `semi` can serve as "not found" at 0 because the search starts after the "&", so a found ";"
    // is never at 0.
    if (!semi) {
      out += '&';
      i = after;
      continue;
    }
    std::string name = text.substr(after, semi - after);
    std::optional<std::string> replacement;
    if (name == "amp") replacement = "&";
    else if (name == "lt") replacement = "<";
    else if (name == "gt") replacement = ">";
    else if (name == "quot") replacement = "\"";
    else if (name == "apos") replacement = "'";
    else if (name == "nbsp") replacement = "\xC2\xA0";
    else if (name.size() > 1 && name[0] == '#') {
      std::string_view digits(name);
      digits.remove_prefix(1);
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      // `from_chars` rejects a leading '+', so "&#+65;" is accepted by removing it here.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      uint32_t cp = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
      // All digits must be consumed, and the result must be a Unicode scalar value: at most
      // 0x10FFFF and not a surrogate.
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && cp <= 0x10FFFF &&
          !(cp >= 0xD800 && cp <= 0xDFFF)) {
        std::string utf8;
        icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(utf8);
        replacement = utf8;
      }
    }
    if (replacement) {
      out += *replacement;
      // Resumes after the ";", so the whole entity is replaced.
      i = chars.next(semi);
    } else {
      out += '&';
      i = after;
    }
  }
  return out;
}

namespace {

// ADD_DATE holds seconds; the result is milliseconds, so "12" gives 12000. Empty, partly numeric,
// non-finite or non-positive values give nothing, as does a value that overflows when multiplied.
std::optional<double> addDate(const std::map<std::string, std::string>& attributes) {
  auto it = attributes.find("add_date");
  if (it == attributes.end()) return std::nullopt;
  const std::string& t = it->second;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value <= 0 ||
      !std::isfinite(value * 1000.0))
    return std::nullopt;
  return value * 1000.0;
}

// `b` must already be lower-case, since only `a` is lowered.
bool equalsNoCase(const std::string& a, const char* b) { return lowered(a) == b; }

// The text of a heading or link up to its end tag or the next structural tag.
std::string textOf(TagScanner& scanner, const std::string& endName) {
  // Inline tags such as `<b>` are dropped and their text kept. A start tag that begins a new item
  // ends the text, and the scanner is rewound to it so `walk` still sees it.
  std::string raw;
  const Graphemes& chars = scanner.characters();
  for (;;) {
    size_t p = scanner.position(), from = p;
    while (p < chars.size() && chars.at(p) != "<") p = chars.next(p);
    if (p > from) raw += chars.text().substr(from, p - from);
    if (p >= chars.size()) {
      scanner.setPosition(p);
      break;
    }
    scanner.setPosition(p);
    auto token = scanner.next();
    if (!token) break;
    // The matching end tag is consumed here, not left for `walk`.
    if (token->end && token->name == endName) break;
    const std::string& t = token->name;
    if (!token->end && (t == "dt" || t == "dl" || t == "h3" || t == "a")) {
      scanner.setPosition(token->start);
      break;
    }
  }
  return trimmed(NetscapeBookmarks::decodeEntities(raw));
}

}  // namespace

namespace {

// One folder as the walk meets it: its heading's title, date and role.
struct FolderStart {
  std::string title;
  std::optional<double> dateAdded;
  std::optional<std::string> role;
};

// The Netscape format's structure, told to a sink as it is met: folders opened and closed (an
// "H3" heading waits for the "DL" list that holds its items; without one it is an empty folder)
// and links. The sink builds a tree or writes JSON straight away.
template <typename Sink>
void walk(TagScanner& scanner, Sink& sink) {
  size_t depth = 1;  // folders open, the root included
  std::optional<FolderStart> waiting;
  // The first list with no heading is the root's own list and opens no folder.
  bool sawList = false;
  size_t skipped = 0;  // lists past the depth limit
  // A heading with no list of its own becomes an empty folder once the next item, list end or file
  // end arrives.
  auto addWaiting = [&] {
    if (!waiting) return;
    sink.open(std::move(*waiting));
    sink.close();
    waiting.reset();
  };
  while (auto token = scanner.next()) {
    const std::string& name = token->name;
    if (!token->end && name == "h3") {
      addWaiting();
      FolderStart folder{textOf(scanner, "h3"), addDate(token->attributes), std::nullopt};
      auto attr = [&](const char* key) -> const std::string* {
        auto it = token->attributes.find(key);
        return it == token->attributes.end() ? nullptr : &it->second;
      };
      // The checks run in this order and the first match sets the role.
      if (auto* v = attr("personal_toolbar_folder"); v && equalsNoCase(*v, "true")) folder.role = "toolbar";
      else if (auto* id = attr("id"); id && *id == "com.apple.FavoritesBar") folder.role = "toolbar";
      else if (auto* u = attr("unfiled_bookmarks_folder"); u && equalsNoCase(*u, "true")) folder.role = "other";
      else if (auto* r = attr("id"); r && *r == "com.apple.ReadingList") folder.role = "readingList";
      waiting = std::move(folder);
    } else if (!token->end && name == "dl") {
      if (waiting) {
        // Past the depth limit, the heading becomes an empty folder and its list opens nothing.
        // Its items land in the enclosing folder, and `skipped` makes the matching "</dl>" close
        // nothing.
        if (depth > NetscapeBookmarks::kMaxDepth) {
          addWaiting();
          ++skipped;
        } else {
          sink.open(std::move(*waiting));
          ++depth;
          waiting.reset();
        }
      } else if (!sawList) {
        sawList = true;
      } else if (depth > NetscapeBookmarks::kMaxDepth) {
        ++skipped;
      } else {
        sink.open(FolderStart{"", std::nullopt, "list"});
        ++depth;
      }
    } else if (token->end && name == "dl") {
      addWaiting();
      if (skipped > 0) {
        --skipped;
      } else if (depth > 1) {
        sink.close();
        --depth;
      }
    } else if (!token->end && name == "a") {
      std::string title = textOf(scanner, "a");
      auto href = token->attributes.find("href");
      std::string url = href == token->attributes.end() ? std::string() : NetscapeBookmarks::decodeEntities(href->second);
      // A link without an href is dropped before `addWaiting`, so a waiting heading can still
      // claim the list that follows.
      if (url.empty()) continue;
      addWaiting();
      std::string shown = title.empty() ? url : std::move(title);
      sink.link(std::move(shown), std::move(url), addDate(token->attributes));
    }
  }
  addWaiting();
  // Folders still open at the end of the file are closed, so every `open` is matched by a `close`.
  for (; depth > 1; --depth) sink.close();
}

// The root sits at the bottom of the stack; `close` moves the top folder into its parent's
// children, so the stack must hold at least two folders when it is called.
struct TreeSink {
  std::vector<BookmarkNode> stack{BookmarkNode::folder("Bookmarks", {})};
  void open(FolderStart f) {
    stack.push_back(BookmarkNode::folder(std::move(f.title), {}, std::move(f.role), f.dateAdded));
  }
  void close() {
    BookmarkNode top = std::move(stack.back());
    stack.pop_back();
    stack.back().children->push_back(std::move(top));
  }
  void link(std::string title, std::string url, std::optional<double> dateAdded) {
    stack.back().children->push_back(BookmarkNode::link(std::move(title), std::move(url), dateAdded));
  }
};

// Writes the JSON form of the tree (as toJSON of the root would give it, key for key) while the
// file is walked, so a large file never exists as records and values besides its text.
struct JSONSink {
  std::string out;
  // The bottom entry is the root, added by `start`.
  std::vector<std::pair<std::optional<std::string>, bool>> folders;  // each folder's role, and whether it has items
  int64_t links = 0;
  bool rootHasItems = false;

  // When the text comes back as "null" instead of a quoted string, it is written again after
  // passing through `utf8::lenient`.
  void string(std::string_view text) {
    std::string written = velto::JSONText(velto::Value(std::string(text)));
    if (written == "null") {
      written = velto::JSONText(velto::Value(velto::utf8::lenient(text)));
    }
    out += written;
  }
  void number(double x) { out += velto::JSONText(velto::Value(x)); }
  // Writes the comma before every item of a folder except its first.
  void item() {
    if (folders.back().second) out += ',';
    folders.back().second = true;
    if (folders.size() == 1) rootHasItems = true;
  }
  // Opens the root without closing it; `json` closes it after the walk with the same `close`, and
  // the root has no role to write.
  void start() {
    out += R"({"type":"folder","title":"Bookmarks","children":[)";
    folders.push_back({std::nullopt, false});
  }
  void open(FolderStart f) {
    item();
    out += R"({"type":"folder","title":)";
    string(f.title);
    if (f.dateAdded) {
      out += R"(,"dateAdded":)";
      number(*f.dateAdded);
    }
    out += R"(,"children":[)";
    folders.push_back({std::move(f.role), false});
  }
  // The role comes after the children, matching the key order of the tree's own JSON.
  void close() {
    out += ']';
    if (folders.back().first) {
      out += R"(,"role":)";
      string(*folders.back().first);
    }
    out += '}';
    folders.pop_back();
  }
  void link(std::string title, std::string url, std::optional<double> dateAdded) {
    item();
    ++links;
    out += R"({"type":"url","title":)";
    string(title);
    out += R"(,"url":)";
    string(url);
    if (dateAdded) {
      out += R"(,"dateAdded":)";
      number(*dateAdded);
    }
    out += '}';
  }
};

}  // namespace

BookmarkNode NetscapeBookmarks::parse(std::string text) {
  TagScanner scanner(std::move(text));
  TreeSink sink;
  walk(scanner, sink);
  // `walk` closes every folder it opened, so only the root remains on the stack.
  return std::move(sink.stack.front());
}

std::optional<std::string> NetscapeBookmarks::json(std::string text) {
  JSONSink sink;
  // Half the input size is only a first guess at the output's size.
  sink.out.reserve(text.size() / 2);
  {
    TagScanner scanner(std::move(text));  // the text goes with the scanner, before the answer grows on
    sink.start();
    walk(scanner, sink);
  }
  // Any link implies its ancestors are root items, so this is nothing only when the root holds
  // neither links nor folders.
  if (sink.links == 0 && !sink.rootHasItems) return std::nullopt;
  sink.close();
  return std::move(sink.out);
}

std::string NetscapeBookmarks::loadJSON(const std::string& path) {
  auto text = json(readTextFile(path));
  // The message names only the file, not its directory.
  if (!text) throw ImportError::unreadable(std::filesystem::path(path).filename().string() + " has no bookmarks");
  return std::move(*text);
}

std::string readTextFile(const std::string& path) {
  // The file the user picked may be anything: a FIFO is refused rather than waited on.
  auto read = velto::files::readBounded(path, std::numeric_limits<size_t>::max());
  // Each failure becomes a `system_error` with an errno-style code and the path; for an unlisted
  // status, 0 in `read.error` becomes EIO.
  switch (read.status) {
    case velto::files::ReadStatus::ok: return textFromBytes(std::move(read.contents));
    case velto::files::ReadStatus::missing: throw std::system_error(ENOENT, std::generic_category(), path);
    case velto::files::ReadStatus::notFile: throw std::system_error(EINVAL, std::generic_category(), path + " isn't a file");
    default: throw std::system_error(read.error ? read.error : EIO, std::generic_category(), path);
  }
}

// Bytes that are valid UTF-8 pass unchanged; otherwise every byte is read as a Latin-1 character.
std::string textFromBytes(std::string bytes) {
  if (velto::utf8::isValid(bytes)) return bytes;
  return velto::utf8::fromLatin1(bytes);
}

BookmarkNode NetscapeBookmarks::load(const std::string& path) {
  BookmarkNode root = parse(readTextFile(path));
  // Same test as `json`: the file is rejected only when the root has no children at all.
  if (root.linkCount() == 0 && root.children->empty())
    throw ImportError::unreadable(std::filesystem::path(path).filename().string() + " has no bookmarks");
  return root;
}

// Fields are split on commas and rows end at LF, CR or CRLF, with a leading UTF-8 byte order mark
// skipped. Doubled quotes inside a quoted field give one quote, and rows holding one empty field
// are dropped. When `openQuote` is given, it reports a quote left open at the end.
std::vector<std::vector<std::string>> CSV::parse(const std::string& text, std::optional<OpenQuote>* openQuote) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, fieldStarted = false;
  size_t line = 1, quoteLine = 0;
  bool quoteSpansLines = false;
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
    fieldStarted = false;
  };
  auto endRow = [&] {
    endField();
    if (!(row.size() == 1 && row[0].empty())) rows.push_back(std::move(row));
    row.clear();
  };
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    // A CR followed by LF is not counted here; the line is counted once, at the LF or in the
    // unquoted CR branch below.
    if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        // After the closing quote, further characters up to the comma are appended as they stand,
        // so `"a"b` reads as `ab`.
        quoted = false;
      } else {
        if (c == '\n' || c == '\r') quoteSpansLines = true;
        field += c;
      }
      ++i;
      continue;
    }
    if (c == ',') {
      endField();
    } else if (c == '\n') {
      endRow();
    } else if (c == '\r') {
      endRow();
      if (i + 1 < n && text[i + 1] == '\n') ++i, ++line;
    } else if (c == '"' && field.empty() && !fieldStarted) {
      quoted = true;
      fieldStarted = true;
      quoteLine = line;
      quoteSpansLines = false;
    } else {
      field += c;
      fieldStarted = true;
    }
    ++i;
  }
  // The last row is ended even without a final line break; a row ending in a comma gets a trailing
  // empty field.
  if (!field.empty() || !row.empty()) endRow();
  if (openQuote) *openQuote = quoted ? std::optional<OpenQuote>(OpenQuote{quoteLine, quoteSpansLines}) : std::nullopt;
  return rows;
}

// The first row is the header, with cells trimmed of spaces and tabs and lower-cased. A data row
// is kept only when both its url and password cells are non-empty; other empty cells count as
// absent, and the username defaults to "".
std::vector<Credential> PasswordsCSV::parse(const std::string& text) {
  std::optional<CSV::OpenQuote> open;
  auto rows = CSV::parse(text, &open);
  if (rows.empty()) throw ImportError::unreadable("The file is empty");
  // Every line after a stray quote became one field: answering the rows before it would pass
  // for the whole file.
  if (open && open->spansLines)
    throw ImportError::unreadable("Couldn't read the file past line " + std::to_string(open->line) +
                                  ": a quote there is never closed");
  std::vector<std::string> header;
  for (const std::string& cell : rows[0]) {
    size_t b = cell.find_first_not_of(" \t"), e = cell.find_last_not_of(" \t");
    std::string t = b == std::string::npos ? std::string() : cell.substr(b, e - b + 1);
    header.push_back(lowered(t));
  }
  // Candidate order decides: with both "url" and "website" columns, "url" is used wherever it
  // sits.
  auto column = [&](std::initializer_list<const char*> candidates) -> std::optional<size_t> {
    for (const char* c : candidates) {
      for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == c) return i;
      }
    }
    return std::nullopt;
  };
  auto url = column({"url", "login_uri", "website", "web site", "origin", "hostname", "login url"});
  auto password = column({"password", "login_password", "pass"});
  auto username = column({"username", "login_username", "login", "user", "email", "user name"});
  auto title = column({"name", "title"});
  auto note = column({"note", "notes", "extra"});
  auto otp = column({"otpauth"});
  auto realm = column({"httprealm"});
  auto created = column({"timecreated"});
  auto lastUsed = column({"timelastused"});
  if (!url || !password) throw ImportError::unsupported("This CSV doesn't have url and password columns");
  std::vector<Credential> out;
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    auto cell = [&](const std::optional<size_t>& c) -> std::optional<std::string> {
      if (!c || *c >= row.size() || row[*c].empty()) return std::nullopt;
      return row[*c];
    };
    // A time is kept only when the whole cell parses as a finite number.
    auto number = [&](const std::optional<size_t>& c) -> std::optional<double> {
      auto t = cell(c);
      if (!t) return std::nullopt;
      double v = 0;
      auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
      if (ec != std::errc() || end != t->data() + t->size() || !std::isfinite(v)) return std::nullopt;
      return v;
    };
    auto u = cell(url), p = cell(password);
    if (!u || !p) continue;
    Credential c;
    c.url = *u;
    c.password = *p;
    c.username = cell(username).value_or("");
    c.title = cell(title);
    c.note = cell(note);
    c.otpAuth = cell(otp);
    c.realm = cell(realm);
    c.created = number(created);
    c.lastUsed = number(lastUsed);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Credential> PasswordsCSV::load(const std::string& path) { return parse(readTextFile(path)); }

}  // namespace velto_import
