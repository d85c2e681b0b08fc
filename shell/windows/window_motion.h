// A window's entrance when it is revealed and its exit when it closes: a short fade with a slight
// scale about its centre on the frame view's layer, the window's own shadow and opacity suspended
// meanwhile. Nothing moves on screen here (layers keep what they are given), but the animations,
// the window's alpha and its look follow the motion, and each motion ends on time.
#pragma once

#include <functional>

#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "shell/windows/window_manager.h"

namespace WindowMotion {

inline constexpr const char* kEntranceKey = "velto.window.entrance";
inline constexpr const char* kExitKey = "velto.window.exit";

void enter(const appkit::WindowRef& window, const MotionStyle& style, bool scales);
// Orders the window out once faded and calls `then` exactly once.
void exit(const appkit::WindowRef& window, const MotionStyle& style, std::function<void()> then);
// A scale by `s` about the centre of the layer's bounds, whatever its anchor point, followed by
// the layer's own transform.
appkit::CATransform3D scaled(const appkit::CALayer& layer, double s);

}  // namespace WindowMotion
