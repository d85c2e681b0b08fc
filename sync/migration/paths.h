// The path questions the migration asks of the file system, each answered one way everywhere:
// a path's own status (a final link not followed), links resolved, and plain text folder and name.
#pragma once

#include <optional>
#include <string>

namespace MigrationPaths {

// The path's own status can be read: a link counts, whatever it points at.
bool exists(const std::string& path);
bool isLink(const std::string& path);
// All links resolved; none when the path doesn't exist.
std::optional<std::string> resolved(const std::string& path);
// "/" for a path in the root, "." for a bare name.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);
// `path` lies below `root` ("/" after it); `orSame` also takes the root itself.
bool below(const std::string& path, const std::string& root, bool orSame = false);

}  // namespace MigrationPaths
