/*
 * Three stores behind one read/write/accounts interface. LoginKeychain uses the platform keychain.
 * SecretFile uses a JSON file that maps each service to an object mapping each account to a base64
 * secret. IsolatedSecretStores routes by service name: the connected-accounts JSON file,
 * per-account sync-key files through FileKeyStore, or a SecretFile named legacy-keychain.json in
 * its data folder. Every file write goes through rewriteUnderLock: lock the folder, load, edit,
 * then write durably with mode 0600. A broken file reads as empty but is never overwritten.
 * Plaintext buffers read or encoded here are wiped once used.
 */
#include "sync/migration/secret_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/keychain/keychain.h"
#include "sync/key_store.h"
#include "sync/migration/migration_files.h"
#include "sync/migration/paths.h"

namespace {

using MigrationPaths::folderOf;

// Passed to readBounded as the most it will read: 16 << 20 bytes, which is 16 MiB.
constexpr size_t kFileLimit = 16u << 20;
// The failure status a read reports when a stored secret is not valid base64.
constexpr int32_t kDecodeError = -26275;

// An exclusive lock on a file's folder for one read-change-rename: the rename replaces the
// file's inode, so the lock can't sit on the file itself. Threads and processes alike wait.
class FolderLock {
 public:
  // A folder that cannot be opened leaves fd_ at -1. flock is retried after a signal interruption
  // (EINTR); any other error closes the descriptor and leaves the lock not held.
  explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  // Nothing to release when the lock was never taken.
  ~FolderLock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  // Copying is deleted because a copy would unlock and close the same descriptor twice.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class Load { ok, missing, broken };

// The file's top-level object; a file that exists but can't be read or isn't a JSON object is
// `broken`, which reads treat as empty and writes refuse to replace.
Load loadObject(const std::string& path, velto::Value::Object& out) {
  // A missing file is kept apart from every other read failure, so a first write can still create
  // the file.
  auto file = velto::files::readBounded(path, kFileLimit);
  if (file.status == velto::files::ReadStatus::missing) return Load::missing;
  if (file.status != velto::files::ReadStatus::ok) return Load::broken;
  auto parsed = velto::parseJSON(file.contents, velto::JSONTop::ObjectOrArray);
  // The raw text holds secrets in plaintext, so it is wiped as soon as parsing is done, whatever
  // the parse result.
  velto::wipe(file.contents.data(), file.contents.size());
  // A top-level array parses successfully but still counts as broken.
  if (!parsed || !parsed->isObject()) return Load::broken;
  out = parsed->asObject();
  return Load::ok;
}

// The accounts object of a service: an object whose values are all texts, else none.
const velto::Value::Object* accountsOf(const velto::Value::Object& file, const std::string& service) {
  // A single non-text value rejects the whole service: {"a":"x","b":1} yields none. Reads then
  // find nothing, and SecretFile::write starts that service afresh.
  const velto::Value* value = file.find(service);
  if (!value || !value->isObject()) return nullptr;
  for (const auto& [name, secret] : value->asObject())
    if (!secret.isString()) return nullptr;
  return &value->asObject();
}

// Sorted so callers see the same order whatever order the Object iterates in.
std::vector<std::string> sortedKeys(const velto::Value::Object& object) {
  std::vector<std::string> keys;
  for (const auto& [name, value] : object) keys.push_back(name);
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool flatTexts(const velto::Value::Object& object) {
  for (const auto& [name, value] : object)
    if (!value.isString()) return false;
  return true;
}

// Loads, lets `change` edit the object, and writes it back durably (0600), all under the folder
// lock. False, with nothing written, when the file is broken or the write fails.
template <typename Change>
bool rewriteUnderLock(const std::string& path, velto::JSONWriteOptions options, Change change) {
  // The folder is created first because the lock is taken on the folder itself. A missing file
  // loads as an empty object, so the first write creates it.
  std::string folder = folderOf(path);
  if (!velto::files::makeFolders(folder, 0700)) return false;
  FolderLock lock(folder);
  if (!lock.held()) return false;
  velto::Value::Object object;
  if (loadObject(path, object) == Load::broken) return false;
  // When change answers false, nothing is written.
  if (!change(object)) return false;
  std::string text = velto::JSONText(velto::Value(std::move(object)), options);
  bool written = MigrationFiles::writeDurably(text, path, 0600, false);
  // The serialized text contains the secrets, so it is wiped whether or not the write succeeded.
  velto::wipe(text.data(), text.size());
  return written;
}

// notFound and unavailable have their own kinds. duplicate, failed and ok all fall through to
// failed with one fixed status.
SecretRead fromStatus(keychain::Status status) {
  switch (status) {
    case keychain::Status::notFound:
      return SecretRead::missing();
    // A collection the user keeps locked, or no session to ask: not allowed (yet).
    case keychain::Status::unavailable:
      return SecretRead::denied();
    case keychain::Status::duplicate:
    case keychain::Status::failed:
    case keychain::Status::ok:
      break;
  }
  return SecretRead::failed(-25293);
}

}  // namespace

// The failed kind carries its status, for example "failed(7)". A kind outside the switch falls
// back to "missing".
std::string SecretRead::text() const {
  switch (kind) {
    case Kind::found:
      return "found";
    case Kind::missing:
      return "missing";
    case Kind::denied:
      return "denied";
    case Kind::failed:
      return "failed(" + std::to_string(status) + ")";
  }
  return "missing";
}

// Bytes are compared only for found and status only for failed. Two missing or two denied results
// are always equal.
bool SecretRead::operator==(const SecretRead& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::found) return bytes == other.bytes;
  if (kind == Kind::failed) return status == other.status;
  return true;
}

// The login keychain.

std::optional<std::vector<std::string>> LoginKeychain::accounts(const std::string& service) const {
  // A failed listing gives none, unlike the file stores, which give an empty list. So callers can
  // tell "couldn't list" from "no accounts".
  auto listed = keychain::accounts(service);
  if (!listed) return std::nullopt;
  return std::move(listed.value());
}

SecretRead LoginKeychain::read(const std::string& service, const std::string& account) const {
  auto found = keychain::find(keychain::GenericPassword{service, account, false});
  if (!found) return fromStatus(found.error());
  return SecretRead::found(std::move(found.value()));
}

bool LoginKeychain::write(const std::string& service, const std::string& account, const std::string& label,
                          std::optional<Renamed::Accessible>, std::span<const uint8_t> data) const {
  keychain::GenericPassword item{service, account, false};
  // An update is tried first, and the item is added only when it doesn't exist. So the label is
  // applied only on creation, and an existing item keeps its label. The accessibility argument is
  // unnamed and not passed on.
  keychain::Status status = keychain::update(item, data);
  if (status != keychain::Status::notFound) return status == keychain::Status::ok;
  return keychain::add(item, label, data) == keychain::Status::ok;
}

// The secret file.

std::optional<std::vector<std::string>> SecretFile::accounts(const std::string& service) const {
  velto::Value::Object file;
  // The load status is ignored: a missing or broken file leaves the object empty, and the result
  // is an empty list rather than none.
  loadObject(path_, file);
  const velto::Value::Object* accounts = accountsOf(file, service);
  if (!accounts) return std::vector<std::string>{};
  return sortedKeys(*accounts);
}

SecretRead SecretFile::read(const std::string& service, const std::string& account) const {
  velto::Value::Object file;
  loadObject(path_, file);
  // A top-level "denied" array of service names makes reads of those services answer denied, ahead
  // of any stored secret. Every element is checked to be text first, so asString below only ever
  // sees text.
  if (const velto::Value* denied = file.find("denied"); denied && denied->isArray()) {
    bool texts = std::all_of(denied->asArray().begin(), denied->asArray().end(),
                             [](const velto::Value& v) { return v.isString(); });
    if (texts && std::any_of(denied->asArray().begin(), denied->asArray().end(),
                             [&](const velto::Value& v) { return v.asString() == service; }))
      return SecretRead::denied();
  }
  const velto::Value::Object* accounts = accountsOf(file, service);
  const velto::Value* secret = accounts ? accounts->find(account) : nullptr;
  if (!secret) return SecretRead::missing();
  // The value is known to be text here because accountsOf accepted the service only if all its
  // values are texts.
  auto bytes = velto::encoding::base64Decode(secret->asString());
  if (!bytes) return SecretRead::failed(kDecodeError);
  // The decoded bytes are copied into SecretBytes and the temporary buffer is wiped.
  SecretRead out = SecretRead::found(velto::SecretBytes(bytes->data(), bytes->size()));
  velto::wipe(bytes->data(), bytes->size());
  return out;
}

bool SecretFile::write(const std::string& service, const std::string& account, const std::string&,
                       std::optional<Renamed::Accessible>, std::span<const uint8_t> data) const {
  // Other accounts of the service are kept. A service whose value isn't a flat object of texts is
  // replaced by a fresh object holding just this account. The label and accessibility are not
  // stored.
  return rewriteUnderLock(path_, {.sortedKeys = true}, [&](velto::Value::Object& file) {
    velto::Value::Object accounts;
    if (const velto::Value::Object* existing = accountsOf(file, service)) accounts = *existing;
    accounts.set(account, velto::Value(velto::encoding::base64Encode(data)));
    file.set(service, velto::Value(std::move(accounts)));
    return true;
  });
}

// The stores of an isolated instance.

namespace {

// Compared by value against the service name callers pass, which is the same text as the new
// service in Renamed's connected-accounts entry.
constexpr const char* kConnectedAccounts = "Velto Connected Accounts";
constexpr const char* kSyncKeyPrefix = "sync-key-";

std::string connectedAccountsFile(const std::string& data) {
  return velto::files::joinPath(data, "Connected Accounts.json");
}

}  // namespace

std::optional<std::vector<std::string>> IsolatedSecretStores::accounts(const std::string& service) const {
  if (service == kConnectedAccounts) {
    velto::Value::Object file;
    // A missing, broken or non-flat file gives an empty list.
    if (loadObject(connectedAccountsFile(dataDirectory_), file) != Load::ok || !flatTexts(file))
      return std::vector<std::string>{};
    return sortedKeys(file);
  }
  if (service == Renamed::syncKey().newService) {
    std::vector<std::string> names;
    // Any entry whose name starts with the prefix counts, and the prefix is cut off: "sync-key-me"
    // gives "me". A folder that can't be opened gives an empty list.
    if (DIR* folder = ::opendir(dataDirectory_.c_str())) {
      while (dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name.rfind(kSyncKeyPrefix, 0) == 0)
          names.emplace_back(name.substr(std::string_view(kSyncKeyPrefix).size()));
      }
      ::closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every other service falls back to a SecretFile in the data folder.
  return SecretFile(velto::files::joinPath(dataDirectory_, "legacy-keychain.json")).accounts(service);
}

SecretRead IsolatedSecretStores::read(const std::string& service, const std::string& account) const {
  if (service == kConnectedAccounts) {
    velto::Value::Object file;
    if (loadObject(connectedAccountsFile(dataDirectory_), file) != Load::ok) return SecretRead::missing();
    const velto::Value* secret = file.find(account);
    if (!secret || !secret->isString()) return SecretRead::missing();
    // This file keeps secrets as plain JSON text, not base64, so the text's bytes are the secret.
    return SecretRead::found(velto::SecretBytes::fromString(secret->asString()));
  }
  if (service == Renamed::syncKey().newService) {
    auto key = sync_app::FileKeyStore(dataDirectory_).load(account);
    // Any failure to load is reported as missing.
    if (!key) return SecretRead::missing();
    return SecretRead::found(std::move(*key));
  }
  return SecretFile(velto::files::joinPath(dataDirectory_, "legacy-keychain.json")).read(service, account);
}

bool IsolatedSecretStores::write(const std::string& service, const std::string& account, const std::string& label,
                                 std::optional<Renamed::Accessible> accessible, std::span<const uint8_t> data) const {
  if (service == kConnectedAccounts) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // The secret is stored as JSON text, so bytes that are not valid UTF-8 are refused before the
    // file is touched.
    if (!velto::utf8::isValid(text)) return false;
    // Written with default options, unlike SecretFile's sorted keys. A file holding anything other
    // than flat texts is left as it is, and the write answers false.
    return rewriteUnderLock(connectedAccountsFile(dataDirectory_), {}, [&](velto::Value::Object& file) {
      if (!flatTexts(file)) return false;  // another form than the app services keep: leave it
      file.set(account, velto::Value(std::string(text)));
      return true;
    });
  }
  // FileKeyStore keeps one file per account. The label and accessibility are not used.
  if (service == Renamed::syncKey().newService) return sync_app::FileKeyStore(dataDirectory_).save(data, account);
  // Every other service goes to the fallback file, which is given the label and accessibility but
  // stores neither.
  return SecretFile(velto::files::joinPath(dataDirectory_, "legacy-keychain.json"))
      .write(service, account, label, accessible, data);
}
