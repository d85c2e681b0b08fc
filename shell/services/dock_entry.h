// The app's kept entry in the Dock. Linux has no Dock with kept entries, so the app is never in
// it and adding does nothing: `isInDock` answers false and `add` answers false (a background
// instance says in the log that it didn't add, as it would anywhere).
#pragma once

namespace DockTile {

bool isInDock();
// True when the app is in the Dock afterwards.
bool add();

}  // namespace DockTile
