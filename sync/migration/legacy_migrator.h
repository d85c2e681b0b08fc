// The one-time, journaled and resumable move of an installation from the product's former name:
// the data folder staged, checked and published, the secrets, access groups, settings and a few
// outside files brought across, and the default-browser offer. Runs on the launching thread
// before anything else of the app touches the data folder; launches serialise on a lock file, and
// a journal in the new data folder says how far a killed run got, so the next one goes on there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "sync/migration/access_groups.h"
#include "sync/migration/legacy_names.h"
#include "sync/migration/secret_store.h"

// A settings domain: a user defaults suite by name, or by path when it holds a "/".
struct PreferencesDomain {
  std::string id;
  // Every key and value; empty when there are none or they can't be read.
  velto::Value::Object all() const;
  bool has(const std::string& key) const;
  // Sets every key at once and writes the suite; false when it can't be written.
  bool setAll(const velto::Value::Object& values) const;
};

class LegacyMigrator {
 public:
  struct Context {
    std::string oldData;
    std::string newData;
    std::vector<std::pair<std::string, std::string>> extras;  // (from, to), copied after publishing
    PreferencesDomain oldDefaults;
    PreferencesDomain newDefaults;
    std::shared_ptr<const SecretStore> oldSecrets;
    std::shared_ptr<const SecretStore> newSecrets;
    std::vector<std::pair<std::string, std::string>> accessGroups;  // (old, new)
    std::shared_ptr<const AccessGroupMover> groupMover;
    std::function<bool()> oldAppRunning;
    std::function<bool()> oldAppWasDefaultBrowser;
    // A modal question: the chosen button's index, or none (always read as "Quit").
    std::function<std::optional<int>(const std::string& title, const std::string& message,
                                     const std::vector<std::string>& buttons)>
        ask;
    std::optional<std::string> crashAfter;  // a test instance's stop point
  };

  enum class Outcome { proceed, quit };

  struct Journal {
    int64_t version = 1;
    std::string phase;  // "publishing" or "done"
    std::optional<std::string> outcome;
    std::optional<int64_t> files;
    std::optional<std::map<std::string, std::string>> secrets;
    std::optional<int64_t> secretAttempts;
    std::optional<std::string> groups;
    std::optional<int64_t> groupAttempts;
    std::optional<std::string> defaultBrowser;
    std::optional<int64_t> finishedAt;  // seconds since 1970, UTC
    bool operator==(const Journal&) const = default;
    // Some account is denied or failed and fewer than three attempts were made.
    bool secretsPending() const;
    // Done, no access groups pending, the offer decided, no secrets pending: nothing left to do.
    bool finished() const;
  };

  // The answer of copying one keychain item.
  struct SecretsResult {
    enum class Kind { states, quit, startWithout };
    Kind kind = Kind::states;
    std::map<std::string, std::string> states;
  };

  explicit LegacyMigrator(Context context) : context_(std::move(context)) {}

  Outcome run();
  Outcome finish(Journal journal);

  // The journal file: sorted compact JSON; absent, unreadable or malformed counts as none.
  static std::optional<Journal> readJournal(const std::string& newData);
  static std::optional<Journal> decodeJournal(std::string_view text);
  static std::string encodeJournal(const Journal& journal);
  bool writeJournal(const Journal& journal) const;

  // Staging and publishing the data folder (staging.cpp).
  int64_t stage() const;  // the number of files checked; throws on failure
  bool publish() const;   // false only at the stop point "moved-one"; throws on failure
  bool publishOrQuit() const;
  static bool hasData(const std::string& folder);
  static std::vector<std::pair<std::string, std::string>> expandedRenames(const std::string& folder);
  static std::vector<std::string> documents(const std::string& folder);
  int64_t verify(const std::map<std::string, std::string>& renamed, const std::set<std::string>& rewritten) const;
  static std::string uniquePath(const std::string& path);
  // A recursive copy that keeps links as links and leaves out what is neither a file, a folder
  // nor a link (the former app's sockets); throws the failing call's error.
  static void copyTree(const std::string& from, const std::string& to);

  // Secrets, access groups and settings (settings.cpp).
  SecretsResult copySecrets(const Renamed::KeychainItem& item, const SecretStore& from, const SecretStore& to,
                            const std::set<std::string>& skip, bool keepPresent) const;
  SecretsResult askAboutKey(const Renamed::KeychainItem& item, const std::string& reason) const;
  void retrySecrets(Journal& journal) const;
  std::pair<std::optional<std::string>, bool> moveAccessGroups() const;
  void copyDefaults() const;
  bool copyExtras() const;
  std::optional<std::string> checkDefaultBrowser() const;

  // One line to the system log: "Velto: migration from Quarrimel: " and the text, as it is.
  static void log(const std::string& text);

  const Context& context() const { return context_; }
  std::string stagingFolder() const;
  std::string replacedFolder() const;

 private:
  Outcome runLocked();
  Outcome mainSequence();
  void laterLaunchTail(const Journal& journal);
  // Whether a test instance stops here; every point is also reported to a watching test.
  bool stopsAt(const char* point) const;
  void removeStaging() const;

  Context context_;
};

// The questions' exact texts.
namespace LegacyQuestions {

std::string oldAppRunningTitle();
std::string oldAppRunningMessage();
std::string stagingFailedTitle();
std::string stagingFailedMessage(const std::string& error);
std::string publishingFailedTitle();
std::string publishingFailedMessage(const std::string& error);
std::string keyNeededTitle();
std::string keyNeededMessage(const std::string& oldService);

}  // namespace LegacyQuestions
