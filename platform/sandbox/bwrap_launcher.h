// The confinement launcher of plug-in runs and other helper programs: bubblewrap ("bwrap"), the
// launcher WebKitGTK itself uses. A Confinement names what the program may see of the file system
// and whether it keeps the network; arguments() turns it into bwrap's command line, and
// seccompProgram() into the system-call filter bwrap loads before it starts the program.
#pragma once

#include <string>
#include <vector>

namespace sandbox {

struct Confinement {
  // Bound read-only at the same path; a path that doesn't exist is skipped.
  std::vector<std::string> readOnly;
  // Bound writable at the same path.
  std::vector<std::string> readWrite;
  // Links made inside, as (link path, its target text): the merged /usr folders.
  std::vector<std::pair<std::string, std::string>> links;
  // A fresh, empty and writable folder at each path, made before the binds (a private /tmp).
  std::vector<std::string> scratch;
  std::string workingFolder;
  bool network = false;
  // May start processes of its own (a program plug-in); a script run may make threads only.
  bool forks = true;
  // The launcher puts the program in a session of its own. A caller that starts the launcher as
  // the leader of a new session itself turns this off, so the program stays in the launcher's
  // process group and a signal to the group reaches it.
  bool newSession = true;
  // The launcher waits for a byte (or the end) on this descriptor before it starts the program.
  int blockDescriptor = -1;
};

// The launcher's path, "/usr/bin/bwrap", or the empty text when it isn't installed.
std::string launcherPath();

// bwrap's arguments for the confinement (the program and its arguments follow them). The filter
// is read from the given descriptor, which the launched bwrap must inherit.
std::vector<std::string> arguments(const Confinement& confinement, int seccompDescriptor);

// The classic BPF program (struct sock_filter records, native byte order) for the confinement:
// no io_uring (it would pass every rule below), no kernel keyrings, modules, mounts, namespaces,
// tracing or BPF of its own; without network no socket but a local one; without forks no new
// processes, no sockets at all and no writing of file metadata.
std::string seccompProgram(const Confinement& confinement);

// A sealed memory file holding the program, read-only, not close-on-exec; -1 when it can't be made.
int seccompDescriptor(const std::string& program);

// The system folders a confined program needs to load and run, for the kind of run.
std::vector<std::string> systemFolders(bool forks, bool network);

// A confinement holding only the system: systemFolders() read-only and the merged /usr folders
// (/bin, /sbin, /lib, /lib64) as the links they are here, or bound when they are folders.
Confinement systemConfinement(bool forks, bool network);

}  // namespace sandbox
