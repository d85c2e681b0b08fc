/*
 * Holds the secret, the keys made from it and the unreadable flag behind one mutex. install and
 * clear change all three together, so a reader never sees a new secret next to old keys. A
 * shared_ptr returned by keys() keeps those keys alive after a later clear.
 */
#include "sync/key_state.h"

namespace sync_app {

std::optional<velto::SecretBytes> KeyState::entropy() const {
  std::lock_guard guard(lock_);
  if (!entropy_) return std::nullopt;
  return entropy_->copy();
}

std::shared_ptr<SyncKeys> KeyState::keys() const {
  std::lock_guard guard(lock_);
  return keys_;
}

bool KeyState::localUnreadable() const {
  std::lock_guard guard(lock_);
  return localUnreadable_;
}

void KeyState::markLocalUnreadable() {
  std::lock_guard guard(lock_);
  localUnreadable_ = true;
}

void KeyState::install(std::span<const uint8_t> secret) {
  std::lock_guard guard(lock_);
  entropy_ = velto::SecretBytes(secret.data(), secret.size());
  keys_ = SyncKeys::make(secret);
  localUnreadable_ = false;
}

void KeyState::clear() {
  std::lock_guard guard(lock_);
  // Both install and clear reset the flag, so a pause set by markLocalUnreadable lasts only until
  // the next install or clear.
  entropy_.reset();
  keys_.reset();
  localUnreadable_ = false;
}

}  // namespace sync_app
