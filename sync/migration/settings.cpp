// Secrets, keychain access groups, settings, outside files and the default-browser offer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "base/strings.h"
#include "sync/migration/legacy_migrator.h"
#include "sync/migration/migration_files.h"
#include "sync/migration/paths.h"

namespace {

using MigrationPaths::exists;
using MigrationPaths::nameOf;

namespace fs = std::filesystem;

// A state that a later retry should attempt again: a refusal, or any failure, including
// "failed(<status>)" as SecretRead::text spells it.
bool unsettled(const std::string& state) { return state == "denied" || state.rfind("failed", 0) == 0; }

// An empty pattern would match at every position, so the text comes back unchanged.
std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  // The search resumes after the inserted text, so a replacement that contains the pattern is
  // never matched again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Reads one old account and writes it under its new name, reading it back: the account's state.
std::string copyOne(const Renamed::KeychainItem& item, const SecretStore& from, const SecretStore& to,
                    const std::string& oldAccount, const std::string& newAccount, bool keepPresent) {
  // Any outcome other than found (missing, denied, failed) becomes the account's state as text,
  // and nothing is written.
  SecretRead read = from.read(item.oldService, oldAccount);
  if (read.kind != SecretRead::Kind::found) return read.text();
  if (keepPresent) {
    // With keepPresent, an account the destination already holds is left alone and reported as
    // "present"; if the destination can't be listed, the state is "failed" and nothing is written.
    auto present = to.accounts(item.newService);
    if (!present) return "failed";
    if (std::find(present->begin(), present->end(), newAccount) != present->end()) return "present";
  }
  std::span<const uint8_t> bytes(read.bytes.data(), read.bytes.size());
  // The label is built from the new account name, and the accessibility class comes from the item.
  if (!to.write(item.newService, newAccount, item.label(newAccount), item.accessible, bytes)) return "failed";
  MigrationFiles::reached("wrote " + item.newService + "/" + newAccount);
  // Reads the secret back and compares bytes, so a write that claimed success but stored something
  // else still counts as "failed".
  SecretRead back = to.read(item.newService, newAccount);
  return back.kind == SecretRead::Kind::found && back.bytes == read.bytes ? "copied" : "failed";
}

}  // namespace

// Shown only for critical items. Answer 0 (Try Again) returns an empty states result, which the
// caller treats as a signal to retry; 2 starts without the key; any other answer quits.
LegacyMigrator::SecretsResult LegacyMigrator::askAboutKey(const Renamed::KeychainItem& item,
                                                          const std::string& reason) const {
  log(item.oldService + ": " + reason);
  auto answer = context_.ask(LegacyQuestions::keyNeededTitle(), LegacyQuestions::keyNeededMessage(item.oldService),
                             {"Try Again", "Quit", "Start Without It"});
  if (answer == 0) return {SecretsResult::Kind::states, {}};
  if (answer == 2) return {SecretsResult::Kind::startWithout, {}};
  return {SecretsResult::Kind::quit, {}};
}

LegacyMigrator::SecretsResult LegacyMigrator::copySecrets(const Renamed::KeychainItem& item, const SecretStore& from,
                                                          const SecretStore& to, const std::set<std::string>& skip,
                                                          bool keepPresent) const {
  std::string prefix = item.newService + "/";
  std::map<std::string, std::string> results;
  // A critical item answered "Try Again" starts over from the listing.
  for (;;) {
    auto listed = from.accounts(item.oldService);
    if (!listed) {
      // A non-critical item whose listing fails is recorded as a single "*" failure, so a later
      // retrySecrets can try it again.
      if (!item.critical) {
        results[prefix + "*"] = "failed";
        log("couldn't list " + item.oldService);
        return {SecretsResult::Kind::states, results};
      }
      SecretsResult asked = askAboutKey(item, "macOS couldn't list it");
      if (asked.kind != SecretsResult::Kind::states) return asked;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    // An item with a fixed account copies just that one old-to-new pair, and only if the old store
    // lists it; otherwise every listed account keeps its name.
    if (item.account) {
      if (std::find(listed->begin(), listed->end(), item.account->first) != listed->end())
        pairs.push_back(*item.account);
    } else {
      for (const auto& account : *listed) pairs.emplace_back(account, account);
    }
    // Skipping goes by the new account name, the form under which retrySecrets collects settled
    // and present accounts.
    std::erase_if(pairs, [&](const auto& pair) { return skip.count(pair.second) > 0; });

    bool again = false;
    for (const auto& [oldAccount, newAccount] : pairs) {
      std::string state = copyOne(item, from, to, oldAccount, newAccount, keepPresent);
      // For a critical item, anything but "copied" stops the loop and asks; on Try Again the whole
      // listing is redone, and states already recorded in results are overwritten as accounts are
      // copied again.
      if (state != "copied" && item.critical) {
        SecretsResult asked = askAboutKey(item, state);
        if (asked.kind != SecretsResult::Kind::states) return asked;
        again = true;
        break;
      }
      results[prefix + newAccount] = state;
      if (state != "copied") log(item.oldService + " (" + oldAccount + "): " + state);
    }
    if (!again) return {SecretsResult::Kind::states, results};
  }
}

// Runs only when both stores are available. Critical items are skipped because copySecrets already
// settled them by asking.
void LegacyMigrator::retrySecrets(Journal& journal) const {
  if (!context_.oldSecrets || !context_.newSecrets) return;
  std::map<std::string, std::string> states = journal.secrets.value_or(std::map<std::string, std::string>{});
  for (const auto& item : Renamed::keychain()) {
    if (item.critical) continue;
    std::string prefix = item.newService + "/";
    std::set<std::string> pending, settled;
    // Splits this item's accounts into pending (denied or failed) and settled (every other state).
    // For example, {"S/a":"failed","S/b":"copied"} gives pending {a} and settled {b}.
    for (const auto& [key, state] : states) {
      if (key.rfind(prefix, 0) != 0) continue;
      (unsettled(state) ? pending : settled).insert(key.substr(prefix.size()));
    }
    if (pending.empty()) continue;
    auto present = context_.newSecrets->accounts(item.newService);
    // If the new store can't be listed, the item's states stay as they are until the next attempt.
    if (!present) continue;
    // Accounts already settled, or already in the new store, are not copied again; keepPresent
    // also guards against an account appearing in the meantime.
    std::set<std::string> skip = settled;
    skip.insert(present->begin(), present->end());
    SecretsResult result = copySecrets(item, *context_.oldSecrets, *context_.newSecrets, skip, true);
    // The old service still can't be listed, so its "*" failure is refreshed and the rest of the
    // item is left as recorded.
    if (result.states.count(prefix + "*")) {
      for (auto& [key, state] : result.states) states[key] = state;
      continue;
    }
    // A pending account that this pass didn't copy was either skipped or no longer listed. A
    // pending "*" is dropped because the listing now works; any other account is marked "present"
    // if the new store has it, else "missing".
    for (const auto& account : pending) {
      if (result.states.count(prefix + account)) continue;
      if (account == "*") {
        states.erase(prefix + "*");
      } else {
        bool there = std::find(present->begin(), present->end(), account) != present->end();
        states[prefix + account] = there ? "present" : "missing";
      }
    }
    for (auto& [key, state] : result.states) states[key] = state;
  }
  journal.secrets = states;
  // The first pass counts as attempt 1, so the first retry records 2.
  journal.secretAttempts = journal.secretAttempts.value_or(1) + 1;
}

std::pair<std::optional<std::string>, bool> LegacyMigrator::moveAccessGroups() const {
  // The first element is the state to record, or none when there is nothing to move. The second is
  // true only when a move failed and none of its failure codes is one of the three treated as
  // temporary.
  if (!context_.groupMover || context_.accessGroups.empty()) return {std::nullopt, false};
  std::vector<std::string> groups;
  // The entitlement check is given every source and destination group, flattened into one list.
  for (const auto& [from, to] : context_.accessGroups) {
    groups.push_back(from);
    groups.push_back(to);
  }
  if (!context_.groupMover->entitled(groups)) {
    log("not entitled to the old keychain groups; Chrome's passkeys stay there until a build is");
    return {"pending", false};
  }
  int total = 0;
  bool failed = false, temporary = false;
  for (const auto& [from, to] : context_.accessGroups) {
    auto moved = context_.groupMover->move(from, to);
    total += moved.moved;
    if (!moved.failure) continue;
    log("moving " + from + " to " + to + ": " + std::to_string(*moved.failure));
    failed = true;
    // These three codes mark the failure as temporary, which keeps the second result false.
    if (*moved.failure == -25308 || *moved.failure == -25291 || *moved.failure == -128) temporary = true;
  }
  if (failed) return {"pending", !temporary};
  if (total == 0) return {"none", false};
  return {"moved " + std::to_string(total), false};
}

void LegacyMigrator::copyDefaults() const {
  velto::Value::Object kept;
  for (const auto& [key, value] : context_.oldDefaults.all()) {
    std::string name = key;
    // An exact key rename is applied first. Each matching prefix in the table is then swapped in
    // order, so a later prefix can also act on a name an earlier one produced.
    if (auto renamed = Renamed::defaultsKeys().find(key); renamed != Renamed::defaultsKeys().end())
      name = renamed->second;
    for (const auto& [from, to] : Renamed::defaultsKeyPrefixes())
      if (name.rfind(from, 0) == 0) name = to + name.substr(from.size());
    // Preferences the new app already has are never overwritten.
    if (context_.newDefaults.has(name)) continue;
    // Custom menu shortcuts are keyed by menu title, so each title has its renamed words replaced
    // and the shortcut is kept under the new title.
    if (name == "NSUserKeyEquivalents" && value.isObject()) {
      velto::Value::Object shortcuts;
      for (const auto& [title, shortcut] : value.asObject()) {
        std::string renamedTitle = title;
        for (const auto& [from, to] : Renamed::menuTitleWords()) renamedTitle = replacedAll(renamedTitle, from, to);
        shortcuts.set(renamedTitle, shortcut);
      }
      kept.set(name, velto::Value(std::move(shortcuts)));
      continue;
    }
    kept.set(name, value);
  }
  // Everything is saved in one call, and only when there is something to save; a failure is
  // logged, not returned.
  if (!kept.empty() && !context_.newDefaults.setAll(kept)) log("couldn't save the copied preferences");
}

bool LegacyMigrator::copyExtras() const {
  for (const auto& [from, to] : context_.extras) {
    // An extra is brought over only when its source exists and its destination doesn't, so a file
    // the user already has is never replaced.
    if (!exists(from) || exists(to)) continue;
    std::string folder = fs::path(to).parent_path().string();
    // The copy goes to a hidden sibling and is renamed into place, so the destination appears
    // whole or not at all. A leftover from an interrupted run is removed first.
    std::string partial = velto::files::joinPath(folder, "." + nameOf(to) + ".legacy-partial");
    try {
      std::error_code error;
      fs::create_directories(folder, error);
      if (error) throw std::system_error(error, "making " + folder);
      fs::remove_all(partial, error);
      if (error) throw std::system_error(error, "removing " + partial);
      copyTree(from, partial);
      // Stopping here returns false and leaves the partial copy behind; the next run's remove_all
      // clears it.
      if (stopsAt("extra")) return false;
      fs::rename(partial, to, error);
      if (error) throw std::system_error(error, "moving " + partial);
      MigrationFiles::reached("brought " + to);
    } catch (const std::exception& error) {
      log("skipped " + nameOf(from) + ": " + error.what());
      std::error_code ignored;
      fs::remove_all(partial, ignored);
    }
  }
  return true;
}

std::optional<std::string> LegacyMigrator::checkDefaultBrowser() const {
  // The returned state is "no" when the old app wasn't the default browser, "offered" once the
  // offer file exists, and none when the offer file couldn't be written.
  if (!context_.oldAppWasDefaultBrowser()) return "no";
  std::string offer = velto::files::joinPath(context_.newData, "default-browser-offer.json");
  if (exists(offer)) return "offered";
  // Records a pending offer that hasn't been asked yet, readable by everyone (0644).
  if (MigrationFiles::writeDurably(std::string(R"({"askedAt":null,"version":1})"), offer, 0644, false))
    return "offered";
  log("couldn't record the default browser offer");
  return std::nullopt;
}
