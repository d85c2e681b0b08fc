/*
 * Keeps the migration's journal, a JSON object stored in the new data folder under a fixed name,
 * and decides from it whether the migration is finished. encodeJournal writes version and phase
 * plus whichever optional fields are set, with keys sorted and finishedAt as a UTC date.
 * decodeJournal rejects the whole journal for a wrong field type, a malformed date or a missing
 * version or phase, so readJournal's caller sees the same nothing as for an unreadable file. Below
 * sit the settings domains over user defaults suites and the texts of the questions put to the
 * user.
 */
#include <time.h>

#include <cctype>
#include <cmath>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/foundation/user_defaults.h"
#include "sync/migration/legacy_migrator.h"
#include "sync/migration/migration_files.h"

namespace {

constexpr const char* kJournalName = ".legacy-migration.json";
constexpr size_t kJournalLimit = 1u << 20;

// Always UTC; the 32-byte buffer holds the 20 characters of a date with a four-digit year.
std::string isoDate(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Exactly "YYYY-MM-DDTHH:MM:SSZ": a date in any other form makes the journal unreadable.
std::optional<int64_t> parseISODate(const std::string& text) {
  static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof pattern - 1) return std::nullopt;
  // Every 'd' must be a digit and every other character must match exactly, so std::stoi below
  // only ever gets digits and can't throw.
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
      return std::nullopt;
  }
  auto number = [&](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
  struct tm parts {};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // Four-digit years only, so every date read writes back in the same form.
  if (parts.tm_year < 1000 - 1900 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
    return std::nullopt;
  // timegm normalizes an out-of-range day into the next month, so a changed tm_mday shows the day
  // didn't exist; working on a copy keeps the parsed fields for the comparison.
  struct tm check = parts;
  time_t seconds = timegm(&check);
  if (check.tm_mday != parts.tm_mday) return std::nullopt;  // the 31st of a shorter month
  return static_cast<int64_t>(seconds);
}

// A field read as its type: absent is fine, the wrong type spoils the whole journal.
struct Reader {
  const velto::Value::Object& object;
  // Set by any field of the wrong type; decodeJournal checks it once, after reading every field.
  bool bad = false;

  std::optional<std::string> text(std::string_view key) {
    const velto::Value* v = object.find(key);
    if (!v) return std::nullopt;
    if (!v->isString()) {
      bad = true;
      return std::nullopt;
    }
    return v->asString();
  }
  std::optional<int64_t> integer(std::string_view key) {
    const velto::Value* v = object.find(key);
    if (!v) return std::nullopt;
    if (v->isInt()) return v->asInt();
    // A whole number written as a double (1.0) reads as that number; only within int64's range.
    double d = v->isDouble() ? v->asDouble() : 0.5;
    if (d >= -9.2e18 && d <= 9.2e18 && d == std::floor(d)) return static_cast<int64_t>(d);
    bad = true;
    return std::nullopt;
  }
};

}  // namespace

bool LegacyMigrator::Journal::secretsPending() const {
  // After more than two attempts the secrets are given up on, whatever their states; otherwise any
  // secret that is denied, or whose state starts with "failed", keeps them pending.
  if (secretAttempts && *secretAttempts > 2) return false;
  if (!secrets) return false;
  for (const auto& [key, state] : *secrets)
    if (state == "denied" || state.rfind("failed", 0) == 0) return true;
  return false;
}

bool LegacyMigrator::Journal::finished() const {
  // Absent groups counts as settled and only the text "pending" holds the migration back, while
  // defaultBrowser must be present with any value.
  return phase == "done" && groups != std::optional<std::string>("pending") && defaultBrowser && !secretsPending();
}

std::string LegacyMigrator::encodeJournal(const Journal& journal) {
  velto::Value::Object object{{"version", velto::Value(journal.version)}, {"phase", velto::Value(journal.phase)}};
  if (journal.outcome) object.set("outcome", velto::Value(*journal.outcome));
  if (journal.files) object.set("files", velto::Value(*journal.files));
  if (journal.secrets) {
    velto::Value::Object secrets;
    for (const auto& [key, state] : *journal.secrets) secrets.set(key, velto::Value(state));
    object.set("secrets", velto::Value(std::move(secrets)));
  }
  if (journal.secretAttempts) object.set("secretAttempts", velto::Value(*journal.secretAttempts));
  if (journal.groups) object.set("groups", velto::Value(*journal.groups));
  if (journal.groupAttempts) object.set("groupAttempts", velto::Value(*journal.groupAttempts));
  if (journal.defaultBrowser) object.set("defaultBrowser", velto::Value(*journal.defaultBrowser));
  if (journal.finishedAt) object.set("finishedAt", velto::Value(isoDate(*journal.finishedAt)));
  // Sorted keys make the same journal always encode to the same text.
  return velto::JSONText(velto::Value(std::move(object)), {.sortedKeys = true});
}

std::optional<LegacyMigrator::Journal> LegacyMigrator::decodeJournal(std::string_view text) {
  auto parsed = velto::parseJSON(text, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  Reader read{parsed->asObject()};
  Journal journal;
  auto version = read.integer("version");
  auto phase = read.text("phase");
  journal.outcome = read.text("outcome");
  journal.files = read.integer("files");
  journal.secretAttempts = read.integer("secretAttempts");
  journal.groups = read.text("groups");
  journal.groupAttempts = read.integer("groupAttempts");
  journal.defaultBrowser = read.text("defaultBrowser");
  // A date that is present but malformed rejects the journal at once.
  if (auto date = read.text("finishedAt")) {
    journal.finishedAt = parseISODate(*date);
    if (!journal.finishedAt) return std::nullopt;
  }
  // Secrets are read directly because they form a map: the member must be an object and each state
  // a string.
  if (const velto::Value* secrets = parsed->asObject().find("secrets")) {
    if (!secrets->isObject()) return std::nullopt;
    journal.secrets.emplace();
    for (const auto& [key, state] : secrets->asObject()) {
      if (!state.isString()) return std::nullopt;
      (*journal.secrets)[key] = state.asString();
    }
  }
  // version and phase are the only required fields; every other field may be absent.
  if (read.bad || !version || !phase) return std::nullopt;
  journal.version = *version;
  journal.phase = *phase;
  return journal;
}

std::optional<LegacyMigrator::Journal> LegacyMigrator::readJournal(const std::string& newData) {
  auto file = velto::files::readBounded(velto::files::joinPath(newData, kJournalName), kJournalLimit);
  // Any read failure gives nothing, the same as a journal that fails to decode.
  if (file.status != velto::files::ReadStatus::ok) return std::nullopt;
  return decodeJournal(file.contents);
}

bool LegacyMigrator::writeJournal(const Journal& journal) const {
  return MigrationFiles::writeDurably(encodeJournal(journal), velto::files::joinPath(context_.newData, kJournalName),
                                      0644, true);
}

void LegacyMigrator::log(const std::string& text) { velto::log::line("Velto: migration from Quarrimel: ", text); }

// Settings domains over the user defaults suites.

velto::Value::Object PreferencesDomain::all() const { return foundation::UserDefaults(id).dictionaryRepresentation(); }

bool PreferencesDomain::has(const std::string& key) const {
  // A key counts as present when its value is not null.
  return !foundation::UserDefaults(id).objectForKey(key).isNull();
}

// Sets each value and reports only the result of synchronize.
bool PreferencesDomain::setAll(const velto::Value::Object& values) const {
  foundation::UserDefaults suite(id);
  for (const auto& [key, value] : values) suite.setObject(value, key);
  return suite.synchronize();
}

namespace LegacyQuestions {

std::string oldAppRunningTitle() { return "Quit Quarrimel to continue"; }
std::string oldAppRunningMessage() {
  return "Velto is the new name of Quarrimel. Quit Quarrimel, then click Continue to bring your tabs, passwords and "
         "settings across.";
}
std::string stagingFailedTitle() { return "Velto couldn't bring your data across"; }
// The error text is set in parentheses inside the sentence.
std::string stagingFailedMessage(const std::string& error) {
  return "Copying your data from Quarrimel failed (" + error +
         "). Nothing was changed. You can try again, quit, or start Velto without it; Quarrimel's data stays where it "
         "is.";
}
std::string publishingFailedTitle() { return "Velto couldn't finish bringing your data across"; }
std::string publishingFailedMessage(const std::string& error) {
  return "Moving your copied data into place failed (" + error +
         "). Quarrimel's data is untouched. Try again, or quit and Velto will finish the next time it opens.";
}
std::string keyNeededTitle() { return "Velto needs your passwords' key"; }
std::string keyNeededMessage(const std::string& oldService) {
  return "To keep your saved passwords and website logins, allow Velto to use \u201c" + oldService +
         "\u201d (the key Quarrimel kept them with); choose Always Allow when macOS asks. Or start Velto without "
         "Quarrimel's data, which stays where it is.";
}

}  // namespace LegacyQuestions
