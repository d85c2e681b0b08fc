// Moves finished downloads into folders the user approved, so that the file that arrives is
// exactly the one the engine finished (size and SHA-256), no link is followed and nothing is
// replaced. A journal in the user defaults lets the next launch finish or undo a move a crash
// interrupted, and later download events of a moved file report its new path.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/value.h"

namespace foundation {
class UserDefaults;
}

class VeltoDownloadMover {
 public:
  // Test hook: called with "claimed", "verified" and "placed" and the staging folder's path.
  using StepHook = std::function<void(std::string_view step, const std::string& staging)>;

  // The one instance: the user's home folder and the standard defaults.
  static VeltoDownloadMover& shared();
  // Loads the moved list and reconciles the journal left by an interrupted move.
  VeltoDownloadMover(std::string home, foundation::UserDefaults& defaults);

  // The download record to pass on, with "path" and "filename" naming where the file was moved.
  velto::Value noteDownloadEvent(const velto::Value& record);
  // Folders as "~/relative/path"; "~/Downloads" is always approved as well.
  void setApprovedFolders(const std::vector<std::string>& folders);
  // Later records of the download that still name `from` report `to`.
  void rememberMove(const std::string& id, const std::string& from, const std::string& to);
  // {"ok": true, "path", "event"} or {"ok": false, "reason", ["stagedPath" | "strayPath"]}.
  velto::Value::Object moveDownloadAt(const std::string& path, const std::string& folder);
  // A name safe to create: no control or direction characters, ":" and "/" as "_", no leading
  // dots, "download" when empty, at most 255 bytes with its extension kept.
  static std::string safeFileName(std::string_view name);

  void setStepHook(StepHook hook) { stepHook_ = std::move(hook); }

 private:
  struct Identity {
    std::string sha256;
    int64_t size = 0;
  };
  struct Move;

  void lockedRemember(const std::string& id, const std::string& from, const std::string& to);
  void journal(const std::string& id, const velto::Value* entry);
  void reconcileJournal();
  const velto::Value* movedEntryFor(const std::string& id) const;
  void step(std::string_view name, const std::string& staging) const;
  velto::Value::Object move(const std::string& id, const Identity& identity,
                            const std::vector<std::vector<std::string>>& approved, const std::string& path,
                            const std::string& folder);

  std::mutex lock_;
  std::string home_;
  foundation::UserDefaults& defaults_;
  std::vector<std::vector<std::string>> approved_;
  std::unordered_map<std::string, velto::Value> records_;
  std::vector<std::string> recordOrder_;
  std::unordered_map<std::string, Identity> identities_;
  velto::Value::Array moved_;
  std::set<std::string> inFlight_;
  StepHook stepHook_;
};
