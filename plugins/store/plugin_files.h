// The lowest layer of the plug-in store: a plug-in's folder as a descriptor and everything inside it
// reached one component at a time without following links, bounded reads of plugin.json and other
// files, the approval digest, and a plug-in's data folder and log. Stateless; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/store/plugin_types.h"

namespace plugins {

// The outcome of reading plugin.json: its text, or why there is none.
struct ManifestRead {
  enum class Status { text, missing, link, notFile, tooBig, unreadable };
  Status status = Status::missing;
  std::string text;
  bool hasText() const { return status == Status::text; }
};
std::string_view manifestStatusName(ManifestRead::Status status);

namespace PluginFiles {

constexpr size_t kManifestLimit = 1048576;
constexpr size_t kScriptEntryLimit = 16777216;
constexpr long long kLogRotateSize = 1048576;

std::optional<OpenedFolder> openFolder(const std::string& path);
ManifestRead readManifest(const OpenedFolder& folder);
// SHA-256 of the manifest text, a NUL and the folder identity, in lower-case hex.
std::string approvalHash(std::string_view text, std::string_view folderId);
std::optional<std::vector<std::string>> pathParts(std::string_view path);
// -1 with errno set when any component is a link or missing.
int openBeneath(int dirfd, std::string_view path, int flags);
std::optional<std::string> readAll(int fd, size_t limit);
std::optional<std::string> scriptEntry(std::string_view path, const OpenedFolder& folder);
std::optional<std::string> localProgram(std::string_view path, const OpenedFolder& folder);
std::variant<std::string, FolderRefusal> readText(std::string_view path, const OpenedFolder& folder, size_t limit);
std::optional<OpenedFolder> openDataFolder(const std::string& path);
int openLog(const OpenedFolder& folder);

// The path the kernel reports for a descriptor (links resolved), or nothing.
std::optional<std::string> descriptorPath(int fd);
// "<device>:<inode>" of an open descriptor, or nothing.
std::optional<std::string> identity(int fd);

}  // namespace PluginFiles

}  // namespace plugins
