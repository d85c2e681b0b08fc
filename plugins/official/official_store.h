// The store of verified official copies: per plug-in name one read-only copy per archive SHA-256
// beside the exact archive it came from, an "active" link naming the copy in use, and the name's
// lock file. A copy is handed out only while it is still the one that was verified: the first
// read in a run re-hashes archive and copy; later reads trust recorded file-system stamps.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "plugins/official/official_archive.h"
#include "plugins/store/plugin_types.h"

namespace plugins {

struct OfficialCopy {
  std::string name;
  std::string sha;
  std::string path;
  std::string payloadDigest;
  bool operator==(const OfficialCopy&) const = default;
};

struct OfficialStore {
  std::string root;
  // Moves a staged folder into place without ever replacing what is there: 0 or an errno.
  std::function<int(const std::string& from, const std::string& to)> moveFolder = renameNoReplace;

  static int renameNoReplace(const std::string& from, const std::string& to);

  std::optional<OfficialCopy> copy(const std::string& name, const std::string& sha, bool fresh) const;
  std::string archivePath(const std::string& name, const std::string& sha) const;
  std::optional<std::string> makeScratch(const std::string& name, const std::string& prefix) const;
  static bool stripQuarantine(const std::string& tree);
  std::variant<OfficialCopy, FolderRefusal> publish(const std::string& name, const std::string& staged,
                                                    const OfficialArchive::Snapshot& archive,
                                                    const std::string& sha) const;
  bool activate(const std::string& name, const std::string& sha) const;
  bool remove(const std::string& name) const;
  void sweepLocked(const std::string& name, const std::set<std::string>& keeping) const;
  // The sha the name's "active" link names, when it is one.
  std::optional<std::string> active(const std::string& name) const;
  // The name's exclusive lock; -1 when it can't be had. With `wait` false a lock held elsewhere
  // gives -1 at once.
  int lock(const std::string& name, bool wait = true) const;

  static bool olderThan(const std::string& path, long long seconds);
};

// The payload digests of app-provided copies (the copy an earlier installation made in the
// program store from plug-in files the app itself carried), remembered while the tree's stamps
// hold; a tree that changes while it is hashed gives nothing.
namespace BundledCopyVerification {
std::optional<std::string> digest(const std::string& path);
}

}  // namespace plugins
