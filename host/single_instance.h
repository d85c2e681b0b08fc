// One running instance per data folder. The first launch on a folder holds a lock in the folder's
// private "Instance" folder and listens on the socket beside it; a later launch on the same folder
// hands its command-line links to the running instance through that socket and ends, as a link
// opened while the browser runs reaches the running app. Only a socket that is ours and private
// is used: the folder must be ours with mode 0700, the socket ours with mode 0600, never a
// symbolic link, and the peer must run as our user.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto_host {

struct InstanceCheck {
  // Set when this launch ends here: 0 once the running instance took the links, 1 when a running
  // instance holds the folder but can't be reached safely.
  std::optional<int> exitStatus;
  // What was said about it (one line), if anything.
  std::string message;
};

// Becomes the folder's running instance (the lock is held and the socket listens for the rest of
// the process; links handed over reach NSApplication::openURLs on the main queue), or hands
// `links` to the one already running. A lock or socket left by an instance that ended makes this
// launch the running one. Waits at most `patience` for a running instance that is still starting.
InstanceCheck KeepOneInstance(const std::string& dataFolder, const std::vector<std::string>& links,
                              double patience = 10.0);

// The folder and socket names below the data folder.
inline constexpr const char* kInstanceFolder = "Instance";
inline constexpr const char* kInstanceSocket = "socket";
inline constexpr const char* kInstanceLock = "lock";

}  // namespace velto_host
