// Whether a folder, a file in it and every folder above it are private to the user: a real folder
// owned by the user that nobody else can write to, reach through an access list or swap for
// another, on a file system that honours ownership. Each failed test gives one sentence for the
// user naming the path and the problem. Access lists are POSIX ACLs (libacl); a named user or
// group entry beyond the mode bits is an extended entry.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace control {

namespace PrivateFolder {

enum class Access { none, denyOnly, allowsOthers, unknown };

// The open folder, or -1 with the problem.
std::pair<int, std::optional<std::string>> openFolder(const std::string& path);
std::optional<std::string> problem(int fd, const std::string& path);
// Every folder above the open data folder, up to "/".
std::optional<std::string> ancestorProblem(int fd);
std::optional<std::string> replaceableBySomeoneElse(const std::string& path);
bool privateFile(int fd);
// Makes a file the caller just opened or created mode 0600 with no extended entries; true when
// it is so afterwards.
bool onlyOwnerCanRead(int fd);
Access extendedAccess(int fd);
Access othersCanModify(const std::string& path);
// The same for an open file or folder.
Access othersCanModify(int fd);

}  // namespace PrivateFolder

}  // namespace control
