// What the migration's tests share: a scratch former installation laid out as a legacy home
// (data folder with documents naming the old path and URLs, secrets, settings) and a context on
// it whose questions are answered from a script.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sync/migration/legacy_migration.h"
#include "sync/sync_test_support.h"

namespace migration_testing {

namespace fs = std::filesystem;
using sync_app::testing::readAll;
using sync_app::testing::writeAll;

// Parent folders are created first so a fixture file can be placed at any depth.
inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  writeAll(path, bytes);
}

// Every regular file below a folder by relative path, with its bytes.
inline std::map<std::string, std::string> filesBelow(const fs::path& root) {
  // A missing root gives an empty map instead of an exception. The error_code overloads keep
  // failures from throwing.
  std::map<std::string, std::string> out;
  std::error_code error;
  if (!fs::exists(root, error)) return out;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), root).string()] = readAll(it->path());
  return out;
}

// One prompt the migration showed, recorded in the order asked.
struct Question {
  std::string title, message;
  std::vector<std::string> buttons;
};

class FormerInstallation : public ::testing::Test {
 protected:
  // legacy_ stands for the former home folder and data_ for the new data folder. Both are removed
  // first so the layout is exactly what follows.
  void SetUp() override {
    legacy_ = scratch_.path() / "legacy";
    data_ = scratch_.path() / "data";
    oldData_ = legacy_ / ".local/share/com.quarrimel.browser";
    fs::remove_all(legacy_);
    fs::remove_all(data_);
    // Two profile folders, each with the old favicon folder, exercise the "*" entry of the path
    // table.
    fs::create_directories(oldData_ / "Chromium/Default/Quarrimel Favicons");
    fs::create_directories(oldData_ / "Chromium/Work/Quarrimel Favicons");
    fs::create_directories(oldData_ / "Chromium/NativeMessagingHosts");
    // session.json holds an old-scheme URL under the kelo path, an https URL, an absolute path
    // inside the old data folder and an old JSON key. Together these are one example of each kind
    // of name the tables cover.
    writeAll(oldData_ / "session.json",
             R"({"version":11,"windows":[{"tabs":[{"url":"quarrimel://kelo/settings"},{"url":"https://a.example/"}]}],)"
             R"("downloads":")" +
                 oldData_.string() + R"(/Downloads","openLinksInSmallKelo":true})");
    writeAll(oldData_ / "notes.txt", "quarrimel://kelo stays: not a document");
    writeAll(oldData_ / "Chromium/Local State", R"({"profile":{}})");
    writeAll(oldData_ / "Chromium/Default/Bookmarks", R"({"roots":{"bar":{"url":"quarrimel://newtab"}}})");
    writeAll(oldData_ / "Chromium/Default/Preferences.json", R"({"home":"quarrimel://kelo"})");
    // A 3000-byte file, larger than the other fixtures.
    writeAll(oldData_ / "Chromium/Default/Quarrimel Favicons/icon", std::string(3000, 'x'));
    writeAll(oldData_ / "Chromium/Work/Quarrimel Favicons/icon", "work");
    writeAll(oldData_ / "Chromium/QuarrimelPictureInPicture.plist", "<?xml version=\"1.0\"?><plist><dict/></plist>");
    writeAll(oldData_ / "Chromium/NativeMessagingHosts/.quarrimel-managed.json", "{}");
    // Both links point at targets that don't exist, so anything that follows links instead of
    // treating them as links would fail on them.
    fs::create_symlink("host-999999999", oldData_ / "Chromium/SingletonLock");
    fs::create_symlink("/nonexistent/socket", oldData_ / "Chromium/SingletonSocket");

    fs::create_directories(legacy_ / ".config/velto-defaults");
    // The settings file is named by the old bundle id. It holds a mapped key, a key carrying the
    // window-frame prefix, an unmapped key, and menu key equivalents whose titles contain the old
    // words.
    writeAll(legacy_ / ".config/velto-defaults/com.quarrimel.browser.json",
             R"({"QMAppIcon":"dark","NSWindow Frame Quarrimel Main":"0 0 10 10","Kept":1,)"
             R"("NSUserKeyEquivalents":{"Open in Small Kelo":"@k","Quit Quarrimel":"@q"}})");
    // The https handler is registered under the old bundle id's desktop entry.
    writeAll(legacy_ / ".config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=com.quarrimel.browser.desktop;\n");
    // Laid out the way SecretFile reads: service, then account, then a base64 text. The three
    // services match Renamed::keychain().
    writeAll(legacy_ / "keychain.json", R"({"Quarrimel Safe Storage":{"Quarrimel":"c2FmZQ=="},)"
                                        R"("Quarrimel Connected Accounts":{"mail":"bWFpbC1zZWNyZXQ="},)"
                                        R"("Quarrimel Sync Key":{"me":"AAECAw=="}})");
  }

  // crashAfter is passed through to the test context. ask records every question and answers from
  // answers_ front first; once the script is exhausted it answers none.
  LegacyMigrator::Context context(std::optional<std::string> crashAfter = std::nullopt) {
    auto made = LegacyMigration::testInstanceContext(data_.string(), legacy_.string(), "com.velto.browser", crashAfter);
    EXPECT_TRUE(made.has_value());
    made->ask = [this](const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons) -> std::optional<int> {
      asked_.push_back({title, message, buttons});
      if (answers_.empty()) return std::nullopt;
      auto answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
    return *made;
  }

  // Reads whatever journal the migration has left in the new data folder, if any.
  std::optional<LegacyMigrator::Journal> journal() const { return LegacyMigrator::readJournal(data_.string()); }

  sync_app::testing::ScratchFolder scratch_;
  fs::path legacy_, data_, oldData_;
  // Consumed from the front, one answer per question asked.
  std::deque<std::optional<int>> answers_;
  std::vector<Question> asked_;
};

}  // namespace migration_testing
