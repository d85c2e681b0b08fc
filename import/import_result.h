// One import's result with its JSON form for the UI (counts and a vault token, never a cookie
// value or card number), the warnings it tolerated, the one error type of the import, the
// cancellation flag a running import polls, progress reports with their observer, and options.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "import/records.h"

namespace velto_import {

struct ImportWarning {
  enum class Code {
    empty, undecryptable, skipped, locked, unreadable, unsupported, notRunning,
    unreadableBookmarks, unreadableHistory, unreadableTabs, unreadableCookies, unreadableFile
  };
  std::optional<ImportKind> kind;
  Code code = Code::unreadable;
  std::string message;
  ImportWarning() = default;
  ImportWarning(std::optional<ImportKind> kind, Code code, std::string message)
      : kind(kind), code(code), message(std::move(message)) {}
  bool operator==(const ImportWarning&) const = default;
};
std::string_view rawText(ImportWarning::Code code);
std::optional<ImportWarning::Code> warningCodeFrom(std::string_view text);
Value toJSON(const ImportWarning&);
template <>
ImportWarning fromJSON<ImportWarning>(const Value&);

// The one error of the import; its message is a whole sentence for the user.
class ImportError : public std::exception {
 public:
  enum class Case { notFound, unreadable, unsupported, locked, notRunning, cancelled };
  ImportError(Case c, std::string message) : case_(c), message_(c == Case::cancelled ? "Import cancelled" : std::move(message)) {}
  static ImportError notFound(std::string m) { return {Case::notFound, std::move(m)}; }
  static ImportError unreadable(std::string m) { return {Case::unreadable, std::move(m)}; }
  static ImportError unsupported(std::string m) { return {Case::unsupported, std::move(m)}; }
  static ImportError locked(std::string m) { return {Case::locked, std::move(m)}; }
  static ImportError notRunning(std::string m) { return {Case::notRunning, std::move(m)}; }
  static ImportError cancelled() { return {Case::cancelled, ""}; }

  Case errorCase() const { return case_; }
  std::string code() const;
  const std::string& description() const { return message_; }
  ImportWarning::Code warningCode() const;
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const ImportError& o) const { return case_ == o.case_ && message_ == o.message_; }

 private:
  Case case_;
  std::string message_;
};

// A one-way, thread-safe flag shared between the import and whoever may cancel it.
class Cancellation {
 public:
  void cancel();
  bool isCancelled() const;
  void check() const;  // throws ImportError::cancelled() once set

 private:
  mutable std::mutex lock_;
  bool flag_ = false;
};

struct ImportProgress {
  enum class Phase { start, progress, end };
  ImportKind kind;
  Phase phase;
  int64_t processed = 0;
  std::optional<int64_t> total;
  bool operator==(const ImportProgress&) const = default;
};
std::string_view rawText(ImportProgress::Phase phase);

// Callbacks run on the import's thread.
struct ImportObserver {
  std::function<void(const ImportProgress&)> progress;
  std::function<void(const std::vector<HistoryEntry>&)> history;  // empty: nobody streams
  int64_t chunkSize = 1000;

  ImportObserver(int64_t chunkSize, std::function<void(const ImportProgress&)> progress,
                 std::function<void(const std::vector<HistoryEntry>&)> history = nullptr);
  static const ImportObserver& silent();
};

struct ImportOptions {
  std::optional<int64_t> historyLimit;
  std::optional<double> historySince;
  std::optional<std::set<std::string>> spaceIds;
  bool streamHistory = false;
};

class ImportResult {
 public:
  ImportResult(std::string browserId, std::string profileId)
      : browserId(std::move(browserId)), profileId(std::move(profileId)) {}

  std::string browserId, profileId;
  std::optional<ProfileSuggestion> profile;
  std::optional<BookmarkNode> bookmarks;
  std::vector<HistoryEntry> history;
  int64_t historyCount = 0;
  std::vector<ImportedTab> tabs;
  std::vector<ImportedTabGroup> tabGroups;
  std::vector<Credential> credentials;
  std::vector<SpaceSuggestion> spaces;
  std::vector<ImportedTab> favorites;
  std::vector<ImportedFavicon> favicons;
  std::optional<ImportedSearchEngine> searchEngine;
  std::optional<bool> separateEssentials;
  std::optional<DiaSidebarRead> diaSidebar;
  // The Arc readers' routing and archive records travel as their own JSON form.
  std::optional<Value> arcRouting, arcArchive;
  std::optional<int64_t> arcCachedIcons;
  std::vector<ImportKind> failed;
  std::vector<ImportWarning> warnings;
  std::vector<ImportCoreRead> importCore;
  std::optional<std::string> vaultToken;

  // The secret lists; each count follows its list on every change.
  const std::vector<Cookie>& cookies() const { return cookies_; }
  const std::vector<ImportedAddress>& addresses() const { return addresses_; }
  const std::vector<ImportedCard>& cards() const { return cards_; }
  void setCookies(std::vector<Cookie> list) { cookies_ = std::move(list), cookieCount_ = static_cast<int64_t>(cookies_.size()); }
  void setAddresses(std::vector<ImportedAddress> list) { addresses_ = std::move(list), addressCount_ = static_cast<int64_t>(addresses_.size()); }
  void setCards(std::vector<ImportedCard> list) { cards_ = std::move(list), cardCount_ = static_cast<int64_t>(cards_.size()); }
  void appendCookie(Cookie c) { cookies_.push_back(std::move(c)), cookieCount_ = static_cast<int64_t>(cookies_.size()); }
  int64_t cookieCount() const { return cookieCount_; }
  int64_t addressCount() const { return addressCount_; }
  int64_t cardCount() const { return cardCount_; }

  bool operator==(const ImportResult&) const = default;

  Value toJSON() const;
  // The secret lists come back empty; the counts are the ones written.
  static ImportResult fromJSON(const Value& value);

 private:
  std::vector<Cookie> cookies_;
  std::vector<ImportedAddress> addresses_;
  std::vector<ImportedCard> cards_;
  int64_t cookieCount_ = 0, addressCount_ = 0, cardCount_ = 0;
};

}  // namespace velto_import
