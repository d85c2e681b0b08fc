// Native-messaging hosts for the page engine: the desktop apps of password managers install a
// manifest naming their host program and the extensions allowed to start it. The usable ones
// (installed in the browsers' system-wide folder, or written here for a known app whose program is
// present) are copied into "NativeMessagingHosts" of the engine data folder; a marker lists the
// copies this program made, so it updates and removes only its own files.
//
// Every system path is looked up below the folder named by VELTO_NATIVE_MESSAGING_ROOT when that
// is set (tests point it at a fixture), else below "/".
#pragma once

#include <map>
#include <string>

#include "base/value.h"

namespace velto_native_messaging {

// Brings the engine's host folder in line with the usable hosts; file errors are ignored.
void SyncHosts(const std::string& engineDataFolder);
// {"found", "registered", "keptTheirs", "missing", "unusable"}; changes nothing.
velto::Value::Object ProbeHosts(const std::string& engineDataFolder);

// Host name → manifest bytes of every usable host; `unusable` counts known apps that are
// installed but have neither a usable manifest nor a usable program.
std::map<std::string, std::string> InstalledHosts(int& unusable);
std::string ManifestPath(const std::string& folder, const std::string& host);
bool IsUsable(const velto::Value& manifest, const std::string& host);

}  // namespace velto_native_messaging
