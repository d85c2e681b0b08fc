/*
 * Picture-in-picture tracing is on when the launch configuration traces "pip"; writing a trace and
 * reacting to input changes do nothing.
 */
#include "host/neighbours/picture_in_picture.h"

#include "host/launch_config.h"

namespace velto_web_view {

bool TracingPictureInPicture() { return VeltoLaunchConfig::shared().traced("pip"); }
void TracePictureInPicture(const engine::TabRef&, const std::string&) {}
void AutoPictureInPictureInputsChanged(VeltoWebView&) {}

}  // namespace velto_web_view
