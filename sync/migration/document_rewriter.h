// Rewrites one JSON document of a staged data folder for the new name: texts that start with the
// old data folder's path point into the new one, the former app's URLs get their new prefixes,
// and object keys named after the old small-window feature get their new names. A document that
// needs no change is left exactly as it is.
#pragma once

#include <string>
#include <vector>

#include "base/value.h"

class DocumentRewriter {
 public:
  DocumentRewriter(std::string oldPath, std::string newPath, std::vector<std::string> aliases)
      : oldPath_(std::move(oldPath)), newPath_(std::move(newPath)), aliases_(std::move(aliases)) {}

  std::string string(const std::string& text) const;
  velto::Value value(const velto::Value& v) const;
  // True when it wrote a changed document (keeping the file's permission bits). Throws the read
  // error, or a MigrationError "can't write <name>" when the durable write fails.
  bool rewriteFile(const std::string& path) const;
  // Whether the file still reads as a document: a property list for ".plist", JSON otherwise.
  static bool parses(const std::string& path);

 private:
  std::string oldPath_;
  std::string newPath_;
  std::vector<std::string> aliases_;
};
