// The Netscape bookmarks HTML reader: a forgiving byte scanner from "<" to "<" that knows only
// headings, lists and links, bounded by the folder depth and node limits.
#include <charconv>
#include <cstring>

#include "base/utf8.h"
#include "import/core/readers.h"
#include "base/strings.h"

namespace velto_import_core {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Folds only ASCII capitals; bytes of multi-byte UTF-8 sequences are at or above 0x80 and pass
// through unchanged, so equalsNoCase below compares ASCII letters only.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Drops a leading UTF-8 byte order mark. It keeps the bytes as they are when they form valid UTF-8
// and otherwise reads each byte as one Latin-1 character, so the lone byte 0xE9 in the reader test
// becomes U+00E9, encoded as C3 A9.
std::string decodeText(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
  if (velto::utf8::isValid(bytes)) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return velto::utf8::fromLatin1(bytes);
}

// Character references, then the Unicode white space at both ends removed.
std::string clean(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    // A reference must end in ';' within 11 bytes of the '&', which allows names of at most 10
    // characters; "&amp;" finds its ';' at i + 4 and yields the name "amp".
    size_t semi = std::string_view::npos;
    for (size_t k = i + 1; k <= i + 11 && k < raw.size(); ++k) {
      if (raw[k] == ';') {
        semi = k;
        break;
      }
    }
    // With no ';' in reach the '&' is written here and the following characters are copied one by
    // one by later iterations, so the text stays literal.
    if (semi == std::string_view::npos) {
      out += '&';
      continue;
    }
    std::string_view name = raw.substr(i + 1, semi - i - 1);
    static const struct {
      const char* name;
      const char* text;
    } kNamed[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    bool replaced = false;
    for (const auto& named : kNamed) {
      if (name == named.name) {
        out += named.text;
        replaced = true;
        break;
      }
    }
    // An optional x or X selects base 16, and an optional '+' is stripped because std::from_chars
    // doesn't accept one. All digits must be consumed and the value must be a Unicode scalar, so
    // "&#x41;" becomes "A" while "&#xD800;", "&#x110000;" and a number that overflows 32 bits stay
    // literal.
    if (!replaced && name.size() > 1 && name[0] == '#') {
      std::string_view digits = name.substr(1);
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      uint32_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && value <= 0x10FFFF &&
          !(value >= 0xD800 && value <= 0xDFFF)) {
        velto::strings::appendUTF8(out, value);
        replaced = true;
      }
    }
    // On success the loop resumes after the ';'; otherwise only the '&' is written here and the
    // reference's remaining bytes are copied by the next iterations.
    if (replaced) {
      i = semi;
    } else {
      out += '&';
    }
  }
  // Trim Unicode white space (ASCII, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
  // U+202F, U+205F, U+3000).
  auto spaceAt = [&](size_t i, bool backward, size_t& width) -> bool {
    static const char* kWide[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                  "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    std::string_view s = out;
    if (!backward) {
      if (isAsciiSpace(s[i])) return width = 1, true;
      if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() && static_cast<uint8_t>(s[i + 2]) >= 0x80 &&
          static_cast<uint8_t>(s[i + 2]) <= 0x8A)
        return width = 3, true;
      for (const char* w : kWide) {
        if (s.substr(i).starts_with(w)) return width = std::strlen(w), true;
      }
      return false;
    }
    if (isAsciiSpace(s[i - 1])) return width = 1, true;
    if (i >= 3 && s.substr(i - 3, 2) == "\xE2\x80" && static_cast<uint8_t>(s[i - 1]) >= 0x80 &&
        static_cast<uint8_t>(s[i - 1]) <= 0x8A)
      return width = 3, true;
    for (const char* w : kWide) {
      if (s.substr(0, i).ends_with(w)) return width = std::strlen(w), true;
    }
    return false;
  };
  // Leading space goes first, then trailing space but never past `begin`, so an all-space string
  // becomes empty and "  A <b>  " from the test yields "A <b>".
  size_t begin = 0, end = out.size(), width = 0;
  while (begin < end && spaceAt(begin, false, width)) begin += width;
  while (end > begin && spaceAt(end, true, width)) end -= width;
  return out.substr(begin, end - begin);
}

// Turns an ADD_DATE value in seconds into milliseconds. Surrounding ASCII space is allowed, but a
// leading '+', any non-digit, a value below 1 (so "0" and negatives) or one that overflows int64
// gives none; "1700000000" gives 1700000000000.
std::optional<double> seconds(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  for (size_t i = text.front() == '-' ? 1 : 0; i < text.size(); ++i) {
    if (!isAsciiDigit(text[i])) return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return static_cast<double>(value) * 1000.0;
}

// The parts of one tag the reader uses. Only five attributes are kept, each matched ignoring ASCII
// case, and when an attribute repeats, its first value wins.
struct Tag {
  bool end = false;
  std::string name;  // lower case
  std::optional<std::string> href, addDate, id, toolbar, unfiled;
};

// Owns the decoded text; every position passed in or returned is a byte offset into it, and `lt`
// always points at a '<'.
class Scanner {
 public:
  explicit Scanner(std::string text) : text_(std::move(text)) {}
  size_t size() const { return text_.size(); }
  const std::string& text() const { return text_; }

  // Searches for "-->" from after "<!--", so an unclosed comment swallows the rest of the text.
  size_t afterComment(size_t lt) const {
    size_t close = text_.find("-->", lt + 4);
    return close == std::string::npos ? text_.size() : close + 3;
  }
  size_t afterDeclaration(size_t lt) const {
    size_t close = text_.find('>', lt + 1);
    return close == std::string::npos ? text_.size() : close + 1;
  }
  bool isComment(size_t lt) const { return text_.compare(lt, 4, "<!--") == 0; }
  // "<!", "<?" and "</" not followed by a letter: skipped up to the next ">".
  bool isDeclaration(size_t lt) const {
    // A '<' as the last byte is no declaration and falls through to tagAt, which finds no tag.
    if (lt + 1 >= text_.size()) return false;
    char c = text_[lt + 1];
    if (c == '!' || c == '?') return true;
    return c == '/' && !(lt + 2 < text_.size() && isAsciiLetter(text_[lt + 2]));
  }

  // A tag at "<", with the position after it; none when "<" starts no tag.
  std::optional<Tag> tagAt(size_t lt, size_t& after) const {
    // A leading '/' marks an end tag. The name must then start with a letter and runs over letters
    // and digits, lowered, so "<H3" gives "h3" while "< a" and "<3" give none.
    size_t i = lt + 1, n = text_.size();
    Tag tag;
    if (i < n && text_[i] == '/') {
      tag.end = true;
      ++i;
    }
    if (i >= n || !isAsciiLetter(text_[i])) return std::nullopt;
    while (i < n && (isAsciiLetter(text_[i]) || isAsciiDigit(text_[i]))) tag.name += lower(text_[i++]);
    while (i < n && text_[i] != '>') {
      // Space and stray '/' between attributes are skipped; an attribute name runs to space, '='
      // or '>'.
      if (isAsciiSpace(text_[i]) || text_[i] == '/') {
        ++i;
        continue;
      }
      size_t nameStart = i;
      while (i < n && !isAsciiSpace(text_[i]) && text_[i] != '=' && text_[i] != '>') ++i;
      std::string_view name(text_.data() + nameStart, i - nameStart);
      size_t look = i;
      while (look < n && isAsciiSpace(text_[look])) ++look;
      std::string value;
      // Without '=' the attribute keeps an empty value. Quoted values run to the matching quote
      // and may hold '>' or spaces, an unmatched quote takes the rest of the text, and unquoted
      // values end at space or '>'.
      if (look < n && text_[look] == '=') {
        i = look + 1;
        while (i < n && isAsciiSpace(text_[i])) ++i;
        if (i < n && (text_[i] == '"' || text_[i] == '\'')) {
          char quote = text_[i++];
          size_t close = text_.find(quote, i);
          if (close == std::string::npos) close = n;
          value.assign(text_, i, close - i);
          i = close < n ? close + 1 : n;
        } else {
          size_t start = i;
          while (i < n && !isAsciiSpace(text_[i]) && text_[i] != '>') ++i;
          value.assign(text_, start, i - start);
        }
      }
      auto record = [&](const char* known, std::optional<std::string>& slot) {
        if (!slot && equalsNoCase(name, known)) slot = value;
      };
      record("href", tag.href);
      record("add_date", tag.addDate);
      record("id", tag.id);
      record("personal_toolbar_folder", tag.toolbar);
      record("unfiled_bookmarks_folder", tag.unfiled);
    }
    // An unterminated tag still counts and ends the text, which is why "<A HREF=\"x\"" in the
    // tests reads as one link.
    after = i < n ? i + 1 : n;
    return tag;
  }

  // The raw text of a heading or link from `pos`, up to its end tag (consumed) or the next
  // structural tag (left for the main loop).
  std::string textUntil(size_t& pos, std::string_view endName) const {
    std::string out;
    size_t n = text_.size();
    while (pos < n) {
      size_t lt = text_.find('<', pos);
      if (lt == std::string::npos) {
        out.append(text_, pos, n - pos);
        pos = n;
        break;
      }
      out.append(text_, pos, lt - pos);
      // Comments and declarations inside the text vanish, a '<' that starts no tag is kept as
      // text, and other tags such as "<b>" are dropped while their content is kept.
      if (isComment(lt)) {
        pos = afterComment(lt);
        continue;
      }
      if (isDeclaration(lt)) {
        pos = afterDeclaration(lt);
        continue;
      }
      size_t after;
      auto tag = tagAt(lt, after);
      if (!tag) {
        out += '<';
        pos = lt + 1;
        continue;
      }
      if (tag->end && tag->name == endName) {
        pos = after;
        break;
      }
      const std::string& t = tag->name;
      // A new heading, link, list item or list start, or a list end, means the end tag is missing;
      // leaving `pos` at the '<' lets the main loop handle that tag instead of losing it.
      if ((!tag->end && (t == "a" || t == "h3" || t == "dt" || t == "dd" || t == "dl")) || (tag->end && t == "dl")) {
        pos = lt;
        break;
      }
      pos = after;
    }
    return out;
  }

 private:
  std::string text_;
};

// Builds the folder tree from heading, list and link events. `stack_` holds the open folders, with
// the root at the bottom, which is never popped. A folder joins its parent's children only when it
// is popped, after everything filed before it. `counter_` counts headings, untitled lists and
// links against kMaxNodes.
class Tree {
 public:
  Tree() { stack_.push_back(Node::folder("Bookmarks")); }

  // A heading becomes an open folder only if the next event is a list start; until then it waits
  // in `pending_`, and any other event files it as an empty folder in the current one, like
  // "Empty" in the reader test.
  void heading(Node folder) {
    flushWaiting();
    // Over the depth or node limit the heading is dropped and marked, so that its list is counted
    // in `skipped_` instead of opened; links inside it then land in the deepest kept folder.
    if (stack_.size() > kMaxDepth || counter_ >= kMaxNodes) {
      waiting_ = Waiting::dropped;
      return;
    }
    ++counter_;
    pending_ = std::move(folder);
    waiting_ = Waiting::folder;
  }
  void openList() {
    if (waiting_ == Waiting::folder) {
      stack_.push_back(std::move(pending_));
      waiting_ = Waiting::none;
      return;
    }
    if (waiting_ == Waiting::dropped) {
      waiting_ = Waiting::none;
      ++skipped_;
      return;
    }
    // The first list that follows no heading is taken as the document's outer list and stands for
    // the folder already on top, so it opens nothing.
    if (!sawList_) {
      sawList_ = true;
      return;
    }
    // Any later list without a heading becomes an untitled folder with role "list", as the nested
    // list in the reader test shows.
    if (stack_.size() > kMaxDepth || counter_ >= kMaxNodes) {
      ++skipped_;
      return;
    }
    ++counter_;
    Node list = Node::folder("");
    list.role = "list";
    stack_.push_back(std::move(list));
  }
  void closeList() {
    flushWaiting();
    // A skipped list's end only lowers the count, so it can't pop a kept folder; an end with only
    // the root left does nothing.
    if (skipped_ > 0) {
      --skipped_;
    } else if (stack_.size() > 1) {
      pop();
    }
  }
  void link(Node node) {
    flushWaiting();
    // Past the node limit links are dropped without notice.
    if (counter_ >= kMaxNodes) return;
    ++counter_;
    ++links_;
    stack_.back().children->push_back(std::move(node));
  }
  // Files any waiting heading and closes every list left open, so a file without end tags still
  // keeps its contents.
  Node finish() {
    flushWaiting();
    while (stack_.size() > 1) pop();
    return std::move(stack_.front());
  }
  bool hasLinks() const { return links_ > 0; }

 private:
  enum class Waiting { none, folder, dropped };
  void flushWaiting() {
    if (waiting_ == Waiting::folder) stack_.back().children->push_back(std::move(pending_));
    waiting_ = Waiting::none;
  }
  void pop() {
    Node top = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().children->push_back(std::move(top));
  }

  std::vector<Node> stack_;
  Node pending_;
  Waiting waiting_ = Waiting::none;
  size_t skipped_ = 0;
  bool sawList_ = false;
  size_t counter_ = 0;
  size_t links_ = 0;
};

}  // namespace

Answer netscapeBookmarks(const Input& html) {
  if (html.state == Input::State::absent) return {Status::notFound, {}};
  if (html.state == Input::State::tooLarge) return {Status::tooLarge, {}};
  Scanner scanner(decodeText(html.bytes));
  const std::string& text = scanner.text();
  Tree tree;
  size_t pos = 0, n = text.size();
  while (pos < n) {
    size_t lt = text.find('<', pos);
    // Text after the last '<' holds no tag and is ignored.
    if (lt == std::string::npos) break;
    if (scanner.isComment(lt)) {
      pos = scanner.afterComment(lt);
      continue;
    }
    if (scanner.isDeclaration(lt)) {
      pos = scanner.afterDeclaration(lt);
      continue;
    }
    size_t after;
    auto tag = scanner.tagAt(lt, after);
    // A '<' that starts no tag is stepped over by one byte and scanning goes on.
    if (!tag) {
      pos = lt + 1;
      continue;
    }
    // `pos` moves past the tag first, so textUntil reads the heading or link text that follows it.
    pos = after;
    if (!tag->end && tag->name == "h3") {
      Node folder = Node::folder(clean(scanner.textUntil(pos, "h3")));
      if (tag->addDate) folder.dateAdded = seconds(*tag->addDate);
      // The first matching rule sets the role: PERSONAL_TOOLBAR_FOLDER equal to "true" in any
      // case, then the FavoritesBar id, then UNFILED_BOOKMARKS_FOLDER, then the ReadingList id.
      // Comparing the optional id with a string is false when the id is absent.
      if (tag->toolbar && equalsNoCase(*tag->toolbar, "true")) {
        folder.role = "toolbar";
      } else if (tag->id == "com.apple.FavoritesBar") {
        folder.role = "toolbar";
      } else if (tag->unfiled && equalsNoCase(*tag->unfiled, "true")) {
        folder.role = "other";
      } else if (tag->id == "com.apple.ReadingList") {
        folder.role = "readingList";
      }
      tree.heading(std::move(folder));
    } else if (!tag->end && tag->name == "dl") {
      tree.openList();
    } else if (tag->end && tag->name == "dl") {
      tree.closeList();
    } else if (!tag->end && tag->name == "a") {
      std::string title = clean(scanner.textUntil(pos, "a"));
      std::string href = tag->href ? clean(*tag->href) : std::string();
      // Links with no URL, or with a URL starting "place:" in any case, are dropped; their text
      // was already consumed.
      if (href.empty() || (href.size() >= 6 && equalsNoCase(std::string_view(href).substr(0, 6), "place:"))) continue;
      Node link;
      link.link = true;
      link.title = title.empty() ? href : title;
      link.url = href;
      if (tag->addDate) link.dateAdded = seconds(*tag->addDate);
      tree.link(std::move(link));
    }
  }
  bool links = tree.hasLinks();
  Node root = tree.finish();
  // Headings alone still give ok; only a file with no links and nothing under the root is
  // unreadable, like the plain "<html><body>nothing</body></html>" in the tests.
  if (!links && root.children->empty()) return {Status::unreadable, {}};
  return {Status::ok, std::move(root)};
}

}  // namespace velto_import_core
