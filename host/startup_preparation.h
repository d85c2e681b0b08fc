// The one-time preparation of the engine data folder before the engine starts: the profiles'
// website languages are repaired once per folder (the accepted languages become the selected
// ones), and the native-messaging host manifests are kept in step, again after activations.
#pragma once

#include <string>

namespace velto_host {

// The repair, then the first native-messaging sync (complete before it returns), then a resync
// two seconds after the app becomes active, coalesced. Called once, before the engine starts.
void PrepareStartup(const std::string& engineDataFolder);

// The repair alone: does nothing once the marker ".velto-website-languages-kept" exists, or while
// another engine instance owns the folder ("SingletonLock" names a live process); otherwise
// repairs every profile's "Preferences" and writes the marker.
void KeepWebsiteLanguages(const std::string& engineDataFolder);

}  // namespace velto_host
