// What this Mac has unlocked for one sync module instance: the 32-byte sync secret, the keys
// made from it, and the flag that pauses writing when the UI's local sync state couldn't be
// read safely. Every read and change happens under one lock; a caller keeps the keys it read
// even when the state is cleared meanwhile.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/secret_bytes.h"
#include "sync/sync_keys.h"

namespace sync_app {

class KeyState {
 public:
  std::optional<velto::SecretBytes> entropy() const;
  std::shared_ptr<SyncKeys> keys() const;
  bool localUnreadable() const;
  void markLocalUnreadable();
  // The secret (32 bytes) and new keys from it, and the flag cleared, in one step.
  void install(std::span<const uint8_t> secret);
  void clear();

 private:
  mutable std::mutex lock_;
  std::optional<velto::SecretBytes> entropy_;
  std::shared_ptr<SyncKeys> keys_;
  bool localUnreadable_ = false;
};

}  // namespace sync_app
