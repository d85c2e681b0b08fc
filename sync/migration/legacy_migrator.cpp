/*
 * Runs the migration from the former data folder under a file lock, driven by a journal in the new
 * data folder. run returns at once for a finished journal; otherwise it takes an exclusive lock,
 * and runLocked rereads the journal. A done journal only has leftover work retried (default
 * browser, access groups, secrets), a publishing journal resumes publishing, and anything else
 * starts mainSequence. mainSequence stages a copy, copies secrets, writes a publishing journal and
 * publishes. finish then copies defaults and extras, moves access groups and records the done
 * phase. Named crash points let a test stop after each step with quit.
 */
#include "sync/migration/legacy_migrator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/files.h"
#include "sync/migration/migration_files.h"
#include "sync/migration/paths.h"

namespace {

using MigrationPaths::exists;

// The lock is polled every 200 ms for at most 600 s (10 minutes) before the launch gives up.
constexpr auto kLockWait = std::chrono::seconds(600);
constexpr auto kLockPoll = std::chrono::milliseconds(200);

// Journal for outcomes that skip staging; finish sets the phase and finish time again anyway.
LegacyMigrator::Journal doneJournal(const char* outcome) {
  LegacyMigrator::Journal journal;
  journal.phase = "done";
  journal.outcome = outcome;
  return journal;
}

}  // namespace

bool LegacyMigrator::stopsAt(const char* point) const {
  // Every point is reported to MigrationFiles::reached, whether or not it stops the run.
  MigrationFiles::reached(point);
  return context_.crashAfter && *context_.crashAfter == point;
}

LegacyMigrator::Outcome LegacyMigrator::run() {
  // A normal launch after the migration costs one small read and writes nothing.
  if (auto journal = readJournal(context_.newData); journal && journal->finished()) return Outcome::proceed;

  // If the data folder cannot be made, the launch proceeds without migrating; an errno of 0 is
  // reported as EIO.
  if (!velto::files::makeFolders(context_.newData)) {
    log("can't make " + context_.newData + ": " + std::strerror(errno ? errno : EIO));
    return Outcome::proceed;
  }
  std::string lockPath = velto::files::joinPath(context_.newData, ".legacy-migration.lock");
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log(std::string("can't open the migration lock: ") + std::strerror(errno));
    return Outcome::quit;
  }
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      Outcome outcome = runLocked();
      ::flock(fd, LOCK_UN);
      ::close(fd);
      return outcome;
    }
    // EINTR counts as busy and is retried. Any other flock error stops waiting at once and quits,
    // as a timeout does.
    bool busy = errno == EWOULDBLOCK || errno == EINTR;
    if (!busy || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLockPoll);
  }
  log("another launch is migrating; quitting");
  ::close(fd);
  return Outcome::quit;
}

LegacyMigrator::Outcome LegacyMigrator::runLocked() {
  // Read again: another launch may have moved on while this one waited for the lock.
  auto journal = readJournal(context_.newData);
  // A done journal here comes from a launch that finished while this one waited for the lock.
  if (journal && journal->phase == "done") {
    laterLaunchTail(*journal);
    return Outcome::proceed;
  }
  // A launch stopped after writing this journal. Publishing resumes with the recorded journal, so
  // its file count and secret states are kept.
  if (journal && journal->phase == "publishing") {
    if (!publishOrQuit()) return Outcome::quit;
    return finish(*journal);
  }
  return mainSequence();
}

LegacyMigrator::Outcome LegacyMigrator::mainSequence() {
  // Without former data the outcome is nothing. Data already in the new folder is never
  // overwritten, giving outcome existing.
  if (!exists(context_.oldData)) return finish(doneJournal("nothing"));
  if (hasData(context_.newData)) {
    log(context_.newData + " already has data; leaving it and " + context_.oldData + " as they are");
    return finish(doneJournal("existing"));
  }
  // Kept outside the loop, so keys copied in an earlier pass are skipped after a restart.
  std::map<std::string, std::string> secretStates;
  for (;;) {
    if (context_.oldAppRunning()) {
      auto answer = context_.ask(LegacyQuestions::oldAppRunningTitle(), LegacyQuestions::oldAppRunningMessage(),
                                 {"Continue", "Quit"});
      // Continue (index 0) checks again; any other answer, including none, quits.
      if (answer == 0) continue;
      return Outcome::quit;
    }
    int64_t files = 0;
    try {
      files = stage();
    } catch (const std::exception& error) {
      log("couldn't copy " + context_.oldData + ": " + error.what());
      // Staging is removed before asking, so Try Again starts from nothing; answer 2 (Start
      // Without It) finishes with outcome fresh.
      removeStaging();
      auto answer =
          context_.ask(LegacyQuestions::stagingFailedTitle(), LegacyQuestions::stagingFailedMessage(error.what()),
                       {"Try Again", "Quit", "Start Without It"});
      if (answer == 0) continue;
      if (answer == 2) return finish(doneJournal("fresh"));
      return Outcome::quit;
    }
    // The former app started during staging, so the copy may be stale; it is discarded and the
    // loop begins again.
    if (context_.oldAppRunning()) {
      removeStaging();
      continue;
    }
    if (stopsAt("staged")) return Outcome::quit;

    if (context_.oldSecrets && context_.newSecrets) {
      bool startWithout = false, quit = false;
      for (const auto& item : Renamed::keychain()) {
        std::set<std::string> skip;
        std::string prefix = item.newService + "/";
        for (const auto& [key, state] : secretStates)
          if (state == "copied" && key.rfind(prefix, 0) == 0) skip.insert(key.substr(prefix.size()));
        SecretsResult result = copySecrets(item, *context_.oldSecrets, *context_.newSecrets, skip, false);
        if (result.kind == SecretsResult::Kind::quit) {
          quit = true;
          break;
        }
        if (result.kind == SecretsResult::Kind::startWithout) {
          startWithout = true;
          break;
        }
        for (auto& [key, state] : result.states) secretStates[key] = state;
      }
      if (quit) {
        removeStaging();
        return Outcome::quit;
      }
      if (startWithout) {
        removeStaging();
        return finish(doneJournal("fresh"));
      }
    }
    if (stopsAt("secrets")) return Outcome::quit;
    if (context_.oldAppRunning()) {
      removeStaging();
      continue;
    }

    // Written before publishing, so a stop from here on resumes publishing in runLocked instead of
    // staging again.
    Journal journal;
    journal.phase = "publishing";
    journal.outcome = "migrated";
    journal.files = files;
    journal.secrets = secretStates;
    if (!writeJournal(journal)) {
      log("couldn't write the journal");
      removeStaging();
      return Outcome::quit;
    }
    if (stopsAt("journal")) return Outcome::quit;
    if (!publishOrQuit()) return Outcome::quit;
    if (stopsAt("published")) return Outcome::quit;
    return finish(journal);
  }
}

LegacyMigrator::Outcome LegacyMigrator::finish(Journal journal) {
  // Defaults, extras and access groups are handled only for outcome migrated; nothing, existing
  // and fresh go straight to the default browser check.
  if (journal.outcome == std::optional<std::string>("migrated")) {
    copyDefaults();
    if (stopsAt("defaults")) return Outcome::quit;
    if (!copyExtras()) return Outcome::quit;
    auto [state, counts] = moveAccessGroups();
    journal.groups = state;
    if (counts) journal.groupAttempts = 1;
  }
  journal.defaultBrowser = checkDefaultBrowser();
  journal.phase = "done";
  journal.finishedAt = static_cast<int64_t>(std::time(nullptr));
  // A failed write is only logged; the launch still proceeds.
  if (!writeJournal(journal)) log("couldn't record the migration as done");
  std::string line = "done: " + journal.outcome.value_or("?");
  if (journal.files) line += ", " + std::to_string(*journal.files) + " files";
  log(line);
  return Outcome::proceed;
}

void LegacyMigrator::laterLaunchTail(const Journal& read) {
  Journal journal = read;
  if (!journal.defaultBrowser) journal.defaultBrowser = checkDefaultBrowser();
  if (journal.groups == std::optional<std::string>("pending")) {
    auto [state, counts] = moveAccessGroups();
    journal.groups = state;
    if (counts) journal.groupAttempts = journal.groupAttempts.value_or(0) + 1;
    // Pending access groups are retried on later launches. After five counted attempts they are
    // marked failed and no longer retried.
    if (journal.groups == std::optional<std::string>("pending") && journal.groupAttempts && *journal.groupAttempts >= 5)
      journal.groups = "failed";
  }
  if (journal.secretsPending()) retrySecrets(journal);
  // Written only when something changed, so a later launch with nothing left to do writes nothing.
  if (!(journal == read) && !writeJournal(journal)) log("couldn't record what's left to bring across");
}
