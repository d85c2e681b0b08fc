// The store of sealed sync records in the sync folder: one chain folder per key set (named by
// its chain tag), one folder per scope (named by the scope tag), one immutable file per record
// ("<file id>.qms"). Records are written whole beside the folder and moved in under coordinated
// access; a listing opens only the records the caller doesn't have yet and reports the ones it
// can't read or open as damaged, with their age, instead of failing. A cloud drive's placeholder
// (".<id>.qms.icloud") is listed as pending; nothing on this system fetches it.
#pragma once

#include <exception>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sync/coordination.h"
#include "sync/core_call.h"
#include "sync/sync_keys.h"

namespace sync_app {

class SyncVault {
 public:
  static constexpr const char* fileExtension = "qms";

  struct File {
    std::string id;
    CoreBytes payload;
  };
  struct Damaged {
    std::string id;
    double age = 0;  // seconds since the file was last changed, never below 0
  };
  struct Listing {
    std::vector<File> files;
    std::vector<std::string> pending;
    std::vector<Damaged> damaged;
    std::vector<std::string> present;
    bool timedOut = false;
  };
  struct RemoveFailed : std::exception {
    std::vector<std::string> ids;
    std::exception_ptr first;
    const char* what() const noexcept override { return "Some sync records couldn't be removed."; }
  };

  SyncVault(std::string folder, std::shared_ptr<SyncKeys> keys);

  std::string chainPath() const;
  bool chainExists() const;
  void createChain() const;
  void deleteChain() const;
  std::string write(const std::string& scope, std::span<const uint8_t> payload) const;
  void write(const std::string& scope, std::span<const uint8_t> payload, const std::string& fileId) const;
  Listing read(const std::string& scope, const std::set<std::string>& skipping) const;
  void remove(const std::string& scope, const std::vector<std::string>& ids) const;

  const std::shared_ptr<SyncKeys>& keys() const { return keys_; }
  // None by default: sync reads and writes wait as long as the lock is held.
  void setCoordination(std::shared_ptr<SyncCoordination> coordination) { coordination_ = std::move(coordination); }

 private:
  std::string folder_;
  std::shared_ptr<SyncKeys> keys_;
  std::shared_ptr<SyncCoordination> coordination_;
};

}  // namespace sync_app
