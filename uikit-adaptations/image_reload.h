// The UI's Image follows the interface scale: every "RCTImageView" observes
// "VeltoInterfaceScaleDidChange" from initWithBridge: for its whole life, and reloads its image
// (picking the source for its size at the new scale) when the scale changes while it is in a
// window; outside one it does nothing.
#pragma once

#include "platform/appkit/notification_names.h"
#include "platform/runtime/selector.h"

namespace uikit::image_reload {

inline constexpr runtime::Selector<void(const appkit::NSNotification&)> kInterfaceScaleDidChange{
    "velto_interfaceScaleDidChange:"};

// Installs the observation on "RCTImageView"; once per process.
void install();

}  // namespace uikit::image_reload
