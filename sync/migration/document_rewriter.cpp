/*
 * Applies the renaming to parsed JSON. string first tries the URL prefixes from the rename table,
 * then paths under the old folder or one of its aliases. value walks arrays and objects, applying
 * string to texts and keys as well as the key renames. rewriteFile writes a file back only when
 * that walk changed something, and parses checks that a file still reads as a property list or as
 * JSON.
 */
#include "sync/migration/document_rewriter.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstring>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "sync/migration/legacy_names.h"
#include "sync/migration/migration_files.h"
#include "sync/migration/paths.h"

namespace {

using MigrationPaths::nameOf;

// Documents of a data folder run to a few megabytes; a bound keeps a damaged one from taking
// all memory.
constexpr size_t kDocumentLimit = 512u << 20;

// Both rewriteFile and parses read through this, so the same bound applies to both; 512 << 20 is
// 536,870,912 bytes, which fits the uint32_t length that parses passes to the plist reader.
velto::files::ReadResult readDocument(const std::string& path) {
  return velto::files::readBounded(path, kDocumentLimit);
}

}  // namespace

std::string DocumentRewriter::string(const std::string& text) const {
  // The prefixes are ASCII, so comparing against the ASCII-lowered text matches them in any case
  // while the rest keeps its bytes.
  std::string lowered = velto::strings::lowerASCII(text);
  // The text is tried bare and then behind "view-source:"; the prefix is copied from the original
  // text, so "VIEW-SOURCE:" keeps its case.
  for (std::string_view view : {std::string_view(), std::string_view("view-source:")}) {
    if (lowered.compare(0, view.size(), view) != 0) continue;
    for (const auto& [from, to] : Renamed::urls()) {
      if (lowered.compare(view.size(), from.size(), from) != 0) continue;
      if (lowered.size() < view.size() + from.size()) continue;
      std::string rest = text.substr(view.size() + from.size());
      // A table prefix ending in "://" matches on its own; a longer one must end the text or be
      // followed by /, ? or #, so a host that only begins like a table entry's host falls through
      // to later entries.
      bool boundary = from.ends_with("://") || rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
      if (!boundary) continue;
      return text.substr(0, view.size()) + to + rest;
    }
  }
  // The match is case-sensitive and whole-component: the root itself, or the root followed by /,
  // so a sibling such as root + "2" is left alone. URL rules return before this point is reached,
  // and the old path is tried before the aliases.
  auto underRoot = [&](const std::string& root) {
    return text == root ||
           (text.size() > root.size() && text.compare(0, root.size(), root) == 0 && text[root.size()] == '/');
  };
  if (underRoot(oldPath_)) return newPath_ + text.substr(oldPath_.size());
  for (const auto& alias : aliases_)
    if (underRoot(alias)) return newPath_ + text.substr(alias.size());
  return text;
}

velto::Value DocumentRewriter::value(const velto::Value& v) const {
  switch (v.kind()) {
    case velto::Value::Kind::String:
      return velto::Value(string(v.asString()));
    case velto::Value::Kind::Array: {
      velto::Value::Array out;
      out.reserve(v.asArray().size());
      for (const auto& element : v.asArray()) out.push_back(value(element));
      return velto::Value(std::move(out));
    }
    case velto::Value::Kind::Object: {
      const auto& source = v.asObject();
      velto::Value::Object out;
      for (const auto& [name, member] : source) {
        auto renamed = Renamed::jsonKeys().find(name);
        // Keys outside the rename table still go through string, so a key that is a path or URL is
        // rewritten like any other text.
        std::string newName = renamed != Renamed::jsonKeys().end() ? renamed->second : string(name);
        // The value already kept under the new name wins, whatever the order of the members.
        if (newName != name && source.contains(newName)) continue;
        out.set(std::move(newName), value(member));
      }
      return velto::Value(std::move(out));
    }
    default:
      return v;
  }
}

bool DocumentRewriter::rewriteFile(const std::string& path) const {
  auto file = readDocument(path);
  if (file.status != velto::files::ReadStatus::ok)
    throw MigrationError("can't read " + nameOf(path) + ": " +
                         (file.error ? std::strerror(file.error) : velto::files::statusName(file.status)));
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::Fragment);
  // A document that won't parse is left untouched and reported as unchanged, not as an error.
  if (!parsed) return false;
  velto::Value rewritten = value(*parsed);
  // Comparing trees rather than text means an unchanged file keeps its exact bytes, inode and
  // modification time.
  if (rewritten == *parsed) return false;
  std::string text = velto::JSONText(rewritten);
  struct stat status {};
  // Only the permission bits carry over, including setuid, setgid and sticky; 0644 is used when
  // stat fails.
  unsigned mode = ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
  if (!MigrationFiles::writeDurably(text, path, mode, false)) throw MigrationError("can't write " + nameOf(path));
  return true;
}

bool DocumentRewriter::parses(const std::string& path) {
  auto file = readDocument(path);
  if (file.status != velto::files::ReadStatus::ok) return false;
  if (path.ends_with(".plist")) {
    plist_t plist = nullptr;
    plist_from_memory(file.contents.data(), static_cast<uint32_t>(file.contents.size()), &plist);
    if (!plist) return false;
    plist_free(plist);
    return true;
  }
  return velto::parseJSON(file.contents, velto::JSONTop::Fragment).ok();
}
