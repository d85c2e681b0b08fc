// The entry of the browser program: what must happen before the page engine owns the main
// thread, in this order: the data-folder variable's tilde, the start stamp, the launch
// configuration and the prewarm exit, the one-time migration, then the engine start.
#pragma once

namespace velto_host {

// Never returns: the process ends through exit() with the status of the launch.
[[noreturn]] void Main(int argc, char** argv);

// Replaces a leading "~" or "~/" of VELTO_DATA_DIR in the environment by the home folder.
void ExpandDataDirectoryVariable();

}  // namespace velto_host
