// The program's changes to the UI framework's view layer, installed once at start before any
// UI view is made: the hover engine, touch release, glide layout animations and the hit-test
// rules with wheel routing.
#pragma once

namespace uikit {

void InstallAdaptations();

}  // namespace uikit
