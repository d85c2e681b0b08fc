// The program's changes to the UI framework's view layer, installed once at start before any
// UI view is made: the hover engine, clipped subviews hidden instead of unmounted, touch
// release, glide layout animations, the hit-test rules with wheel routing, the plain-text paste
// field editor with its wiring into the UI's single-line fields, the inputs' selection look,
// restyle, optical lift and command keys, the Text's optical lift, images reloaded for the
// interface scale and border images at the view's own scale.
#pragma once

namespace uikit {

void InstallAdaptations();

}  // namespace uikit
