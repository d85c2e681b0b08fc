/*
 * Wraps a core key set in SyncKeys, turning core failures into SyncKeysError or, for states that
 * must not happen, a message and an abort. Failed opens are tallied by failure name in a
 * process-wide OpenFailures, tied to the consent epoch read from a replaceable source; counts from
 * an older epoch are dropped when a new epoch starts counting or when they are taken.
 */
#include "sync/sync_keys.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sync_app {

namespace {

[[noreturn]] void brokenInvariant(const char* what) {
  std::fprintf(stderr, "[sync] broken invariant: %s\n", what);
  std::abort();
}

std::mutex& epochLock() {
  static std::mutex m;
  return m;
}
std::function<std::string()>& epochSource() {
  // The default source gives the empty epoch, under which no failure is ever counted.
  static std::function<std::string()> source = [] { return std::string(); };
  return source;
}
std::string currentEpoch() {
  // The source is copied under the lock and called outside it, so a slow source doesn't hold up
  // setConsentEpoch or other readers.
  std::function<std::string()> source;
  {
    std::lock_guard guard(epochLock());
    source = epochSource();
  }
  return source ? source() : std::string();
}

struct OpenFailures {
  std::mutex lock;
  std::map<std::string, int64_t> counts;
  std::string countedEpoch;

  static OpenFailures& shared() {
    static OpenFailures* f = new OpenFailures;
    return *f;
  }

  // Maps a status to its count key; every status not listed here counts as "other".
  static const char* name(velto_status status) {
    switch (status) {
      case VELTO_TOO_LARGE: return "too_large";
      case VELTO_FORMAT: return "format";
      case VELTO_AUTHENTICATION: return "authentication";
      default: return "other";
    }
  }

  void note(velto_status status, const std::string& startedIn) {
    const char* failure = name(status);
    if (startedIn.empty()) return;  // no epoch: never counted
    // The epoch is read again here, so a failed open that began in one epoch and ended in another
    // is not counted.
    if (currentEpoch() != startedIn) return;  // straddles a change of epoch
    std::lock_guard guard(lock);
    // The first failure of a new epoch discards the counts left from the previous one.
    if (countedEpoch != startedIn) {
      counts.clear();
      countedEpoch = startedIn;
    }
    counts[failure] += 1;
  }

  std::map<std::string, int64_t> take() {
    std::string epoch = currentEpoch();
    std::lock_guard guard(lock);
    std::map<std::string, int64_t> result;
    // Counts are returned only when the current epoch is non-empty and is the one they were
    // counted in; they are cleared either way.
    if (!epoch.empty() && epoch == countedEpoch) result = counts;
    counts.clear();
    return result;
  }
};

}  // namespace

SyncKeys::SyncKeys(velto_sync_keys* handle) : handle_(handle) {}

std::shared_ptr<SyncKeys> SyncKeys::make(std::span<const uint8_t> entropy) {
  if (entropy.size() != 32) brokenInvariant("a sync secret that isn't 32 bytes");
  velto_sync_keys* handle = nullptr;
  if (velto_sync_keys_new(entropy.data(), entropy.size(), &handle) != VELTO_OK || !handle)
    brokenInvariant("the core made no keys from 32 bytes");
  // The chain tag is fetched once here and kept, so chainTag() never calls the core.
  std::shared_ptr<SyncKeys> keys(new SyncKeys(handle));
  try {
    keys->chainTag_ = CoreCall::string([&](velto_buf* out) { return velto_sync_chain_tag(handle, out); });
  } catch (...) {
    brokenInvariant("the core made no chain tag");
  }
  return keys;
}

SyncKeys::~SyncKeys() { velto_sync_keys_free(handle_); }

std::string SyncKeys::scopeTag(std::string_view name) const {
  return CoreCall::string(
      [&](velto_buf* out) { return velto_sync_scope_tag(handle_, CoreCall::chars(name), name.size(), out); });
}

CoreBytes SyncKeys::seal(std::span<const uint8_t> plain, std::string_view scopeTag, std::string_view fileId) const {
  static const uint8_t kEmpty = 0;
  // An empty span goes to the core as a pointer to a static byte with size 0, so the pointer is
  // never null.
  const uint8_t* data = plain.empty() ? &kEmpty : plain.data();
  return CoreCall::mapped([&](velto_buf* out) {
    return velto_sync_seal(handle_, data, plain.size(), CoreCall::chars(scopeTag), scopeTag.size(),
                           CoreCall::chars(fileId), fileId.size(), out);
  });
}

CoreBytes SyncKeys::open(std::span<const uint8_t> record, std::string_view scopeTag, std::string_view fileId) const {
  static const uint8_t kEmpty = 0;
  const uint8_t* data = record.empty() ? &kEmpty : record.data();
  // The epoch is read before the core call so note can tell whether it changed during the open.
  std::string startedIn = currentEpoch();
  try {
    return CoreCall::data([&](velto_buf* out) {
      return velto_sync_open(handle_, data, record.size(), CoreCall::chars(scopeTag), scopeTag.size(),
                             CoreCall::chars(fileId), fileId.size(), out);
    });
  } catch (const CoreCall::Refused& refused) {
    // The refusal is counted first, then rethrown as SyncKeysError with the core's failure.
    OpenFailures::shared().note(refused.status, startedIn);
    throw SyncKeysError(CoreCall::failureOf(refused.status));
  }
}

std::string SyncKeys::sealPassword(std::string_view password, std::string_view origin,
                                   std::string_view username) const {
  return CoreCall::string([&](velto_buf* out) {
    return velto_sync_seal_password(handle_, CoreCall::chars(password), password.size(), CoreCall::chars(origin),
                                    origin.size(), CoreCall::chars(username), username.size(), out);
  });
}

std::string SyncKeys::openPassword(std::string_view sealed, std::string_view origin,
                                   std::string_view username) const {
  return CoreCall::string([&](velto_buf* out) {
    return velto_sync_open_password(handle_, CoreCall::chars(sealed), sealed.size(), CoreCall::chars(origin),
                                    origin.size(), CoreCall::chars(username), username.size(), out);
  });
}

std::string SyncKeys::newFileId() {
  try {
    return CoreCall::string([](velto_buf* out) { return velto_sync_new_file_id(out); });
  } catch (...) {
    brokenInvariant("the core made no file id");
  }
}

std::map<std::string, int64_t> SyncKeys::takeOpenFailures() { return OpenFailures::shared().take(); }

void SyncKeys::setConsentEpoch(std::function<std::string()> source) {
  std::lock_guard guard(epochLock());
  epochSource() = std::move(source);
}

bool isTag(std::string_view text) {
  // Exactly 26 characters, each a-z or 2-7; any other length or character, upper case included,
  // fails.
  if (text.size() != 26) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

}  // namespace sync_app
