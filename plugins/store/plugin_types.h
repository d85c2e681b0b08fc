// The values the plug-in store and runtime share: why a file or transfer operation failed, an open
// folder with its path and identity, and a refusal carrying a sentence for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plugins {

enum class FailureCause { permission, disk, folder, mismatch, unpack, server, network, timeout, io, other };

std::string_view causeName(FailureCause cause);
// Exactly the ten names above; anything else (a capital letter, a blank) gives nothing.
std::optional<FailureCause> causeFromName(std::string_view name);
// A system error number: permission, disk, folder or io.
FailureCause causeFromErrno(int error);

// An open directory descriptor (the holder closes it), the path the kernel reports for it and
// its identity "<device>:<inode>", which changes when another folder takes the same path.
struct OpenedFolder {
  int fd = -1;
  std::string path;
  std::string id;
};

// A lower-case fragment without a full stop ("its folder is missing") and its cause.
struct FolderRefusal {
  std::string reason;
  FailureCause cause = FailureCause::other;
};

}  // namespace plugins
