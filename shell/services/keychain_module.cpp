/*
 * Stores the UI's connected-account secrets in the system keychain or, when the services host
 * supplies a data folder, in a JSON object of strings in that folder. Each ConnectedAccounts
 * function asks IsolatedSecrets::shared first and uses the file store if it gets one; otherwise it
 * uses the keychain item for that account under one service name. IsolatedSecrets reads the whole
 * file for every operation, and on set rewrites it, all under one process-wide mutex, so two sets
 * in this process never interleave their read-modify-write. KeychainModule binds the declared get,
 * read, set and delete to these functions.
 */
#include "shell/services/keychain_module.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/keychain/keychain.h"
#include "shell/declarations.h"
#include "shell/services/services_host.h"

namespace services {
namespace {

constexpr const char* kService = "Velto Connected Accounts";
// 16 MiB (16 << 20 bytes) cap on the file read.
constexpr size_t kFileLimit = 16u << 20;

// A function-local static, so the mutex is built on first use and shared by every IsolatedSecrets.
std::mutex& fileLock() {
  static std::mutex lock;
  return lock;
}

velto::Value::Object statusRecord(const char* status) {
  velto::Value::Object out;
  out.set("status", velto::Value(status));
  return out;
}

velto::Value::Object errorRecord(const std::string& reason) {
  auto out = statusRecord("error");
  out.set("reason", velto::Value(reason));
  return out;
}

// Lookup, update, add and remove all build the item this same way, so each account maps to one
// item.
keychain::GenericPassword itemOf(const std::string& account) { return {kService, account, false}; }

// Views the string's bytes without copying; the span is valid only while text lives.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The file's accounts: missing (no file), unreadable, invalid, or the object of strings.
enum class FileState { ok, missing, unreadable, invalid };
// A file that parses but isn't an object, or has any non-string member, counts as invalid, and set
// then refuses to rewrite it. Example: {"a":1} is invalid.
FileState load(const std::string& path, velto::Value::Object& accounts) {
  auto file = velto::files::readBounded(path, kFileLimit);
  if (file.status == velto::files::ReadStatus::missing) return FileState::missing;
  if (file.status != velto::files::ReadStatus::ok) return FileState::unreadable;
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::ObjectOrArray);
  // An array at the top level parses but is rejected here.
  if (!parsed || !parsed->isObject()) return FileState::invalid;
  for (const auto& [key, value] : parsed->asObject())
    if (!value.isString()) return FileState::invalid;
  accounts = parsed->asObject();
  return FileState::ok;
}

}  // namespace

std::optional<IsolatedSecrets> IsolatedSecrets::shared() {
  ServicesHost host = ServicesHost::current();
  // No data-folder hook, or an absent or empty folder, means a normal instance that uses the
  // keychain.
  if (!host.dataDirectory) return std::nullopt;
  auto folder = host.dataDirectory();
  if (!folder || folder->empty()) return std::nullopt;
  return IsolatedSecrets{velto::files::joinPath(*folder, "Connected Accounts.json")};
}

std::optional<std::string> IsolatedSecrets::get(const std::string& account) const {
  std::lock_guard guard(fileLock());
  velto::Value::Object accounts;
  // get folds every file failure and a missing account into nullopt; read tells them apart.
  if (load(path, accounts) != FileState::ok) return std::nullopt;
  const velto::Value* value = accounts.find(account);
  if (!value) return std::nullopt;
  return value->asString();
}

velto::Value::Object IsolatedSecrets::read(const std::string& account) const {
  std::lock_guard guard(fileLock());
  velto::Value::Object accounts;
  switch (load(path, accounts)) {
    case FileState::missing:
      return statusRecord("missing");
    case FileState::unreadable:
      return errorRecord("Connected Accounts file is unreadable");
    case FileState::invalid:
      return errorRecord("Connected Accounts file isn't valid JSON");
    case FileState::ok:
      break;
  }
  const velto::Value* value = accounts.find(account);
  // A missing account in a valid file gives the same record as no file at all.
  if (!value) return statusRecord("missing");
  auto out = statusRecord("ok");
  out.set("value", *value);
  return out;
}

bool IsolatedSecrets::set(const std::string& account, const std::optional<std::string>& value) const {
  std::lock_guard guard(fileLock());
  velto::Value::Object accounts;
  FileState state = load(path, accounts);
  // A missing file counts as empty, so the first set creates it. Even removing an absent account
  // writes the file, leaving {}.
  if (state == FileState::unreadable || state == FileState::invalid) return false;
  if (value) {
    accounts.set(account, velto::Value(*value));
  } else {
    accounts.erase(account);
  }
  size_t slash = path.rfind('/');
  // Parent folders are created (0700) before writing; a path without a slash skips this step.
  if (slash != std::string::npos && !velto::files::makeFolders(path.substr(0, slash), 0700)) return false;
  if (!velto::files::atomicReplace(path, velto::JSONText(velto::Value(accounts)), 0600)) return false;
  // The mode is set again after the replace. A failed chmod makes set return false even though the
  // contents were already replaced.
  return ::chmod(path.c_str(), 0600) == 0;
}

namespace ConnectedAccounts {

std::optional<std::string> get(const std::string& account) {
  if (auto isolated = IsolatedSecrets::shared()) return isolated->get(account);
  auto found = keychain::find(itemOf(account));
  if (!found) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(found->data()), found->size());
  // Bytes that aren't UTF-8 are treated like an absent item.
  if (!velto::utf8::isValid(text)) return std::nullopt;
  return text;
}

velto::Value::Object read(const std::string& account) {
  if (auto isolated = IsolatedSecrets::shared()) return isolated->read(account);
  auto found = keychain::find(itemOf(account));
  if (!found) {
    // Only notFound means missing; any other status becomes an error record naming it.
    if (found.error() == keychain::Status::notFound) return statusRecord("missing");
    return errorRecord(std::string("Keychain read failed (status ") + keychain::statusName(found.error()) + ")");
  }
  std::string text(reinterpret_cast<const char*>(found->data()), found->size());
  if (!velto::utf8::isValid(text)) return errorRecord("Keychain item isn't valid UTF-8");
  auto out = statusRecord("ok");
  out.set("value", velto::Value(std::move(text)));
  return out;
}

bool set(const std::string& account, const std::string& value) {
  if (auto isolated = IsolatedSecrets::shared()) return isolated->set(account, value);
  auto item = itemOf(account);
  // Updating first keeps an existing item and its label. Only notFound leads to adding a new item
  // labelled with the account.
  keychain::Status updated = keychain::update(item, bytesOf(value));
  if (updated == keychain::Status::ok) return true;
  if (updated == keychain::Status::notFound)
    return keychain::add(item, "Velto: " + account, bytesOf(value)) == keychain::Status::ok;
  // An item that can't be updated in place is replaced.
  keychain::remove(item);
  // The replacement gets an empty label. The remove's status is ignored and the add's status
  // decides the result.
  return keychain::add(item, "", bytesOf(value)) == keychain::Status::ok;
}

bool remove(const std::string& account) {
  if (auto isolated = IsolatedSecrets::shared()) return isolated->set(account, std::nullopt);
  keychain::Status status = keychain::remove(itemOf(account));
  // Removing an absent account counts as success, as it does in the file store.
  return status == keychain::Status::ok || status == keychain::Status::notFound;
}

}  // namespace ConnectedAccounts
}  // namespace services

modules::ModuleDefinition KeychainModule::definition() {
  namespace accounts = services::ConnectedAccounts;
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::KeychainNative(), d);
  // The UI's delete is served by ConnectedAccounts::remove.
  declared.implement("get", [](std::string account) { return accounts::get(account); })
      .implement("read", [](std::string account) { return accounts::read(account); })
      .implement("set", [](std::string account, std::string value) { return accounts::set(account, value); })
      .implement("delete", [](std::string account) { return accounts::remove(account); });
  declared.finish();
  return d;
}
