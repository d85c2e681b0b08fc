/*
 * Stores raw secret bytes under an account name, either through the platform keychain wrapper or
 * as files in one folder. Every public operation first passes the name through acceptableAccount,
 * and a rejected name makes no keychain call and touches no file. The keychain store maps platform
 * statuses onto KeychainCalls' codes and compares against kSuccess or kItemNotFound. The file
 * store writes a hidden temporary file and renames it onto the target, so a failed save leaves the
 * old key in place.
 */
#include "sync/key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/uuid.h"
#include "platform/keychain/keychain.h"

namespace sync_app {

// Rejects a name if ".." appears anywhere, not only as a whole part: "..x" is refused, while "a.b"
// passes.
bool acceptableAccount(std::string_view account) {
  if (account.empty()) return false;
  if (account.find('/') != std::string_view::npos) return false;
  if (account.find('\0') != std::string_view::npos) return false;
  if (account.find("..") != std::string_view::npos) return false;
  return true;
}

namespace {

int32_t statusOf(keychain::Status status) {
  switch (status) {
    case keychain::Status::ok: return KeychainCalls::kSuccess;
    case keychain::Status::notFound: return KeychainCalls::kItemNotFound;
    case keychain::Status::duplicate: return KeychainCalls::kDuplicateItem;
    case keychain::Status::unavailable: return KeychainCalls::kNotAvailable;
    case keychain::Status::failed: return KeychainCalls::kFailed;
  }
  // Reached only if status holds a value outside the listed enumerators.
  return KeychainCalls::kFailed;
}

class SystemKeychain : public KeychainCalls {
 public:
  static keychain::GenericPassword item(const Query& q) { return {q.service, q.account, q.synchronizable}; }
  int32_t copy(const Query& query, std::optional<velto::SecretBytes>& data) override {
    auto found = keychain::find(item(query));
    if (!found.ok()) return statusOf(found.error());
    data = std::move(found.value());
    return kSuccess;
  }
  int32_t update(const Query& query, std::span<const uint8_t> data) override {
    return statusOf(keychain::update(item(query), data));
  }
  int32_t add(const Query& query, const std::string& label, std::span<const uint8_t> data) override {
    return statusOf(keychain::add(item(query), label, data));
  }
  int32_t remove(const Query& query) override { return statusOf(keychain::remove(item(query))); }
};

}  // namespace

std::shared_ptr<KeychainCalls> systemKeychain() {
  // A function-local static is created once, even when several threads call this at the same time,
  // so every default KeychainKeyStore shares this one instance.
  static std::shared_ptr<KeychainCalls> calls = std::make_shared<SystemKeychain>();
  return calls;
}

KeychainKeyStore::KeychainKeyStore(std::string service, std::shared_ptr<KeychainCalls> calls)
    : service_(std::move(service)), calls_(std::move(calls)) {}

KeychainCalls::Query KeychainKeyStore::query(std::string_view account) const {
  return {service_, std::string(account), false};
}

std::optional<velto::SecretBytes> KeychainKeyStore::load(std::string_view account) const {
  if (!acceptableAccount(account)) return std::nullopt;
  std::optional<velto::SecretBytes> data;
  // Any status other than success gives nothing, so "not found" and "unavailable" look the same to
  // the caller.
  if (calls_->copy(query(account), data) != KeychainCalls::kSuccess) return std::nullopt;
  return data;
}

bool KeychainKeyStore::save(std::span<const uint8_t> bytes, std::string_view account) const {
  if (!acceptableAccount(account)) return false;
  // Tries update first. Only kItemNotFound falls through to add, with the service name as the
  // item's label. Any other failure, such as kNotAvailable, returns false without an add, and a
  // kDuplicateItem from add also returns false.
  int32_t status = calls_->update(query(account), bytes);
  if (status == KeychainCalls::kSuccess) return true;
  if (status != KeychainCalls::kItemNotFound) return false;
  return calls_->add(query(account), service_, bytes) == KeychainCalls::kSuccess;
}

void KeychainKeyStore::remove(std::string_view account) const {
  if (!acceptableAccount(account)) return;
  // The keychain status is ignored, so removing a missing item is silent.
  calls_->remove(query(account));
}

std::optional<velto::SecretBytes> FileKeyStore::load(std::string_view account) const {
  if (!acceptableAccount(account)) return std::nullopt;
  // Reads at most 1 << 20 = 1,048,576 bytes and does not follow a symbolic link at the key file's
  // path.
  auto read = velto::files::readBounded(velto::files::joinPath(directory_, "sync-key-" + std::string(account)),
                                        1 << 20, /*followLinks=*/false);
  if (read.status != velto::files::ReadStatus::ok) return std::nullopt;
  velto::SecretBytes out = velto::SecretBytes::fromString(read.contents);
  // The plain std::string read from disk goes to velto::wipe as soon as the SecretBytes has been
  // built from it.
  velto::wipe(read.contents.data(), read.contents.size());
  return out;
}

bool FileKeyStore::save(std::span<const uint8_t> bytes, std::string_view account) const {
  if (!acceptableAccount(account)) return false;
  if (!velto::files::makeFolders(directory_)) return false;
  // A random name keeps concurrent saves apart, and the leading "." keeps the temporary file from
  // ever having a "sync-key-" name.
  auto uuid = velto::uuid::random();
  if (!uuid) return false;
  std::string temporary = velto::files::joinPath(directory_, ".sync-key-" + *uuid);
  std::string target = velto::files::joinPath(directory_, "sync-key-" + std::string(account));
  // O_EXCL and O_NOFOLLOW make the open fail if anything, including a symbolic link, already sits
  // at the temporary path.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  auto fail = [&] {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  // The umask can narrow the mode passed to open (with umask 0277 it becomes 0400), so fchmod sets
  // exactly 0600.
  if (::fchmod(fd, 0600) != 0) return fail();
  bool flushed =
      velto::files::writeAndFlush(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) == 0;
  ::close(fd);
  // rename replaces the target within the same folder in one step. On any failure only the
  // temporary file is unlinked, so an existing key file stays as it was.
  if (!flushed || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void FileKeyStore::remove(std::string_view account) const {
  if (!acceptableAccount(account)) return;
  ::unlink(velto::files::joinPath(directory_, "sync-key-" + std::string(account)).c_str());
}

}  // namespace sync_app
