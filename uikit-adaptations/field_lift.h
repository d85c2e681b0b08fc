// The optical lift of the UI's single-line fields: a field grows upward by the lift of its own
// font at its device-pixel scale (whatever its text), so its text, drawn at the top, sits raised
// while the focus ring keeps the box layout gave; "veltoCentersCapitals" keeps a field where
// layout put it. The lift is worked out again when the font, the prop, the backing scale, the
// superview or the window changes, and on "VeltoInterfaceScaleDidChange" while the field is in a
// window. The input view lays its field out inside its border insets after every resize, and
// switches between the plain and the secure field keeping what the UI gave the field.
#pragma once

#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"
#include "platform/runtime/selector.h"

namespace uikit::field_lift {

namespace sel {
inline constexpr runtime::Selector<void(bool)> setVeltoCentersCapitals{"setVeltoCentersCapitals:"};
inline constexpr runtime::Selector<bool()> veltoCentersCapitals{"veltoCentersCapitals"};
// The rect grown upward by the field's lift.
inline constexpr runtime::Selector<appkit::NSRect(appkit::NSRect)> liftedFrame{"velto_liftedFrame:"};
inline constexpr runtime::Selector<void(appkit::NSRect)> setLiftedFrame{"velto_setLiftedFrame:"};
inline constexpr runtime::Selector<void()> applyOpticalLift{"velto_applyOpticalLift"};
// The box layout gave, in the field's bounds.
inline constexpr runtime::Selector<appkit::NSRect()> layoutBounds{"velto_layoutBounds"};
inline constexpr runtime::Selector<void(const runtime::Id&)> interfaceScaleDidChange{
    "velto_interfaceScaleDidChange:"};
// The input view's field at its bounds inside the border insets.
inline constexpr runtime::Selector<void()> layoutBackedField{"velto_layoutBackedField"};
// The view manager's added props: their type and key path.
inline constexpr runtime::Selector<std::vector<std::string>()> propConfigCentersCapitals{
    "propConfig_veltoCentersCapitals"};
inline constexpr runtime::Selector<std::vector<std::string>()> propConfigSecureTextEntry{"propConfig_secureTextEntry"};
}  // namespace sel

void install();

}  // namespace uikit::field_lift
