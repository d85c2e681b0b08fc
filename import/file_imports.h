// Readers of files the user exports from another browser or a password manager: a bookmarks
// HTML file in the Netscape format (scanned as user-perceived characters) into one bookmark
// tree, and a CSV file of saved passwords (recognising the column names browsers and password
// managers write) into credentials. Both are lenient and fail only when nothing is usable.
#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "import/records.h"

namespace velto_import {

// User-perceived characters of a UTF-8 text, walked by byte offsets at their boundaries. Runs of
// ASCII take a fast path; anything else asks ICU's character break rules.
class Graphemes {
 public:
  explicit Graphemes(std::string_view text);
  ~Graphemes();
  Graphemes(const Graphemes&) = delete;
  Graphemes& operator=(const Graphemes&) = delete;
  size_t size() const { return text_.size(); }
  size_t next(size_t p) const;      // the boundary after the character at p
  size_t previous(size_t p) const;  // the boundary before p
  std::string_view at(size_t p) const { return text_.substr(p, next(p) - p); }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  struct Breaker;
  std::unique_ptr<Breaker> breaker_;
};

class TagScanner {
 public:
  struct Token {
    bool end = false;
    std::string name;  // lower case
    std::map<std::string, std::string> attributes;
    size_t start = 0;  // the byte offset of its "<"
  };
  explicit TagScanner(std::string text) : text_(std::move(text)), chars_(text_) {}
  std::optional<Token> next();
  size_t position() const { return position_; }
  void setPosition(size_t p) { position_ = p; }
  const Graphemes& characters() const { return chars_; }

 private:
  std::string text_;
  Graphemes chars_;
  size_t position_ = 0;
};

namespace NetscapeBookmarks {
// Folders deeper than this keep their items in the deepest folder kept, so the tree can always
// be written and freed.
constexpr size_t kMaxDepth = 64;
BookmarkNode load(const std::string& path);  // throws ImportError or the file system's error
BookmarkNode parse(std::string text);
// The JSON text of what load() reads (the root's JSON form, key for key), written while the file
// is read rather than through records, so a large file costs little more than its own text.
std::string loadJSON(const std::string& path);
// The same JSON of a file's text: nothing when it holds neither a link nor a folder.
std::optional<std::string> json(std::string text);
std::string decodeEntities(const std::string& text);
}  // namespace NetscapeBookmarks

namespace CSV {
// Where a quote that never closes opened and whether line breaks fell inside it (then every
// line after it became part of one field).
struct OpenQuote {
  size_t line = 0;  // counted from 1
  bool spansLines = false;
};
std::vector<std::vector<std::string>> parse(const std::string& text, std::optional<OpenQuote>* openQuote = nullptr);
}

namespace PasswordsCSV {
// A quote that never closes and swallows the lines after it fails unreadable "Couldn't read
// the file past line <n>: a quote there is never closed" rather than answering what is left.
std::vector<Credential> load(const std::string& path);
std::vector<Credential> parse(const std::string& text);
}  // namespace PasswordsCSV

// Bytes as text: kept when they are UTF-8, else read as ISO 8859-1.
std::string textFromBytes(std::string bytes);
// Reads a whole file as text: UTF-8, else ISO 8859-1. Throws std::system_error when it can't
// be read.
std::string readTextFile(const std::string& path);

}  // namespace velto_import
