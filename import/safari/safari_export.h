// A Safari import's record, and the reader of Safari's export: a zip archive (or the folder it
// was unpacked into) holding a bookmarks page, a passwords CSV, each profile's history and
// extensions as JSON and the payment cards. Files are known by their last name component and
// read one at a time when their turn comes; a file that can't be read is a warning and the rest
// still comes over. Card numbers go from the raw bytes straight into wiped buffers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "import/import_result.h"
#include "import/records.h"

namespace velto_import {

struct SafariExport {
  struct Profile {
    std::optional<std::string> name;  // none for the default profile
    std::vector<HistoryEntry> history;
    std::vector<std::string> extensions;
    bool operator==(const Profile&) const = default;
  };
  // One file of an export: its name and how to read it (which may throw).
  struct File {
    std::string name;
    std::function<std::vector<uint8_t>()> read;
  };

  std::optional<BookmarkNode> bookmarks;
  std::vector<Credential> credentials;
  std::vector<Profile> profiles;
  std::vector<ImportedTab> tabs;
  std::vector<ImportWarning> warnings;
  std::optional<std::string> vaultToken;

  // The counts follow the lists, except in a record read back from its JSON form.
  const std::vector<Cookie>& cookies() const { return cookies_; }
  const std::vector<ImportedCard>& cards() const { return cards_; }
  void setCookies(std::vector<Cookie> list) { cookies_ = std::move(list), cookieCount_ = int64_t(cookies_.size()); }
  void appendCards(std::vector<ImportedCard> list);
  int64_t cookieCount() const { return cookieCount_; }
  int64_t cardCount() const { return cardCount_; }

  // Cookies and cards never appear in it, only their counts.
  Value toJSON() const;
  static SafariExport fromJSON(const Value& value);  // throws JSONReadError
  bool operator==(const SafariExport&) const = default;

  // An archive or an unpacked folder: notFound "<name> doesn't exist", the zip reader's or the
  // file system's error, or what parse fails with.
  static SafariExport load(const std::string& path, const Cancellation& cancellation);
  // unreadable "This doesn't look like a Safari export. Choose the .zip file Safari saved." when
  // no file was recognised; cancelled before any file once the flag is set.
  static SafariExport parse(std::vector<File> files, const Cancellation& cancellation);
  static std::vector<HistoryEntry> entries(const std::vector<const Value*>& objects);
  // Masks the numbers in `bytes` with "X" before the JSON reader sees them; the caller wipes
  // the buffer afterwards.
  static std::vector<ImportedCard> paymentCards(std::vector<uint8_t>& bytes);

 private:
  std::vector<Cookie> cookies_;
  std::vector<ImportedCard> cards_;
  int64_t cookieCount_ = 0, cardCount_ = 0;
};

}  // namespace velto_import
