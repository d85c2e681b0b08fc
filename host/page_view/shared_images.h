// Images shared from a page's context menu: each lives in its own share folder inside this
// process's own folder under "Velto Shared Images" (in an isolated instance's data folder, else
// the temporary folder). Every folder is private (a real directory of this user, mode 0700), the
// own folder holds a ".lock" kept locked for the process's life, and nothing here follows a link
// or removes a folder that holds anything but regular files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto_shared_images {

// "<data folder or temporary folder>/Velto Shared Images".
std::string Root();
// Makes the directory with mode 0700, or accepts an existing real directory owned by this user
// and sets its mode to 0700 again.
bool MakePrivateDirectory(const std::string& path);
// The same test without changing anything.
bool IsPrivateDirectory(const std::string& path);
// Removes a share folder: its name a UUID, the folder private, and everything in it a regular
// file; otherwise nothing is removed. True when the folder is gone.
bool RemoveShareFolder(const std::string& path);

// This process's own folder, made on first use under Root(); none when that failed (it is not
// tried again).
std::optional<std::string> OwnFolder();
// Saves image data under a name and the extension of the type, keeping at most nine earlier
// shares; answers the file's URL text, or none when nothing could be saved.
std::optional<std::string> Save(const std::string& name, const std::string& mimeType, std::string_view bytes);
// Removes the share folder of a file URL of this process's own folder; other URLs are ignored.
void RemoveSharedImage(const std::string& fileURL);
// The start-up clean-up of what earlier processes left under `root`: loose share folders, and
// the own folders whose lock no process holds any more.
void RemoveLeftovers(const std::string& root);
// Runs RemoveLeftovers(Root()) on a utility queue.
void RemoveSharedImages();

// The file name of a share: the URL's last path component without its extension, ":" as "-",
// trimmed, "Image" when empty or "/", at most 80 units; then the extension of the type.
std::string FileNameFor(const std::string& url, const std::string& mimeType);

std::string FileURL(const std::string& path);
// The path of a "file://" URL; none for any other URL.
std::optional<std::string> PathOfFileURL(const std::string& url);

namespace testing {
// Points the own folder at a new root (none: back to Root()) and forgets the made folder.
void UseRoot(std::optional<std::string> root);
}  // namespace testing

}  // namespace velto_shared_images
