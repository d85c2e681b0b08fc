// GLib's default main context, driven by foundation::RunLoop::main(): GIO's D-Bus signals, GSettings
// change notices and GTK's display events are dispatched on the main thread while the run loop
// waits, without a GLib main loop of their own.
#pragma once

namespace glib {

// Plugs the default main context into the main run loop as its foreign pump (main thread; once,
// later calls change nothing).
void driveDefaultContext();
bool isDefaultContextDriven();

}  // namespace glib
