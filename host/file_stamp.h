// Text identities of files: device, inode, size, modification and status-change times, so that
// two readings of an unchanged file give the same text and any change gives another. The
// link-policy fingerprint joins the stamps of the files that decide whether links are held.
#pragma once

#include <string>
#include <string_view>

namespace velto_host {

// "dev:ino:size:mtime.nnnnnnnnn:ctime.nnnnnnnnn" (following links), "missing" when the path
// doesn't exist, "unreadable:<errno>" otherwise.
std::string PathStamp(const std::string& path);
// The same fields through an open descriptor; "unreadable:<errno>" when it can't be read.
std::string DescriptorStamp(int fd);
inline constexpr const char* kMissingFileStamp = "missing";

// The configuration folder, the given stamp of its "hooks.json", then the stamps of its
// "config.json" and of "automation-approvals.json" and "air-traffic.json" in the app data
// folder, joined by "|".
std::string LinkPolicyFingerprint(std::string_view hooksStamp, const std::string& configDirectory,
                                  const std::string& appDataDirectory);

}  // namespace velto_host
