// Glide layout animations: a view whose frame changes under a layout pass's update animation
// takes its final frame at once, and additive layer animations draw it sliding and resizing from
// where it was, so a second change composes with one in flight. While a view is drawn visibly
// away from its real place, hit testing refuses it (hidesHit). A config may give four cubic
// Bézier control points ("controlPoints") for the curve.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"

namespace uikit::glide {

// Method of "RCTLayoutAnimation": applies a frame to a view as a glide.
inline constexpr runtime::Selector<void(const appkit::ViewRef&, appkit::NSRect, const std::function<void(bool)>&)>
    kGlideView{"velto_glideView:toFrame:withCompletionBlock:"};

// Animation keys are this prefix, the glide's number and ".position" or ".size".
inline constexpr const char* kKeyPrefix = "velto.glide.";

// Glide animations added and not yet stopped.
int64_t inFlight();

// The control points of a layout animation's curve: its config's four, else the named curve of
// its type (linear, ease in, ease out, ease in and out; others the default curve).
std::array<double, 4> curveOf(const velto::Value& config, int animationType);

// Whether a hit at a point of the layer's view is to be refused because a glide draws the view
// more than half a point from its model position (or, masking to bounds, outside its drawn size).
bool hidesHit(const std::shared_ptr<appkit::CALayer>& layer, appkit::NSPoint point);

// Installs the glide as the update path of layout animations; once per process.
void install();

}  // namespace uikit::glide
