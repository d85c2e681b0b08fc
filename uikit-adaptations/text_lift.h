// The optical lift of the UI's Text: "RCTTextView" moves its inner text view up by the lift of
// its optical font (text_optical_font.h) at its device-pixel scale, worked out when layout hands
// it text. The UI's "veltoCentersCapitals" prop (true) keeps the text where layout put it. The
// lift follows the window's backing scale and the interface scale ("VeltoInterfaceScaleDidChange",
// observed only while the view is in a window), and a point is found in the nested Text under it
// through the lifted inner view.
#pragma once

#include "platform/appkit/font.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/notification_names.h"
#include "platform/runtime/selector.h"

namespace modules {
class RCTTextView;
}

namespace uikit::text_lift {

inline constexpr runtime::Selector<void(bool)> kSetVeltoCentersCapitals{"setVeltoCentersCapitals:"};
inline constexpr runtime::Selector<bool()> kVeltoCentersCapitals{"veltoCentersCapitals"};
// The content frame moved up by the lift (the content frame itself while capitals are centred).
inline constexpr runtime::Selector<appkit::NSRect()> kLiftedContentFrame{"velto_liftedContentFrame"};
// Gives the inner text view the lifted frame when it has another.
inline constexpr runtime::Selector<void()> kApplyOpticalLift{"velto_applyOpticalLift"};
inline constexpr runtime::Selector<void(const appkit::NSNotification&)> kInterfaceScaleDidChange{
    "velto_interfaceScaleDidChange:"};

// The view's optical font (none: no lift), and whether it was skipped while capitals were centred.
appkit::FontRef opticalFont(const modules::RCTTextView& view);
bool opticalFontNeedsUpdate(const modules::RCTTextView& view);

// Installs the lift on "RCTTextView" and the prop on "RCTTextViewManager"; once per process.
void install();

namespace testing {
// How many times an optical font was worked out, in all views.
unsigned long opticalFontComputations();
}  // namespace testing

}  // namespace uikit::text_lift
