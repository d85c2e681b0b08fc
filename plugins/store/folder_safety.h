// The folder-safety operations the plug-in stores share: a folder that is really the user's own,
// private ancestry (nobody else can change it or any folder above it), sealing a tree read-only
// and checking it still is, discarding a tree through a ".trash-" rename, a tree's payload digest,
// and replacing a link in one step.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plugins::FolderSafety {

// The path itself (not followed) is a folder owned by the effective user.
bool isRealFolder(const std::string& path);
// With `creating`, makes the folder and its parents (0755) first; the path when it is real after.
std::optional<std::string> realFolder(const std::string& path, bool creating);
bool hasPrivateAncestry(const std::string& path);
bool seal(const std::string& path, bool keepingRootWritable);
bool isSealed(const std::string& path, bool keepingRootWritable);
void unseal(const std::string& path);
void discard(const std::string& path);
// SHA-256 over the sorted "d <path>" and "f <755|644> <sha> <path>" lines of a tree.
std::optional<std::string> payloadDigest(const std::string& top, bool keepingCaches, bool skippingReserved);
// Points `name` in the folder at `target` through a temporary link renamed over it; a real file
// or folder of that name is left in place (false).
bool swapLink(const std::string& folder, const std::string& name, const std::string& target);
// The text of the link at `path`; nothing when it isn't a link or can't be read.
std::optional<std::string> linkTarget(const std::string& path);

}  // namespace plugins::FolderSafety
