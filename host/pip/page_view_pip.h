// What the page messages and the site information need of picture-in-picture: whether it traces
// ("pip" in the launch configuration's trace areas), the tab's trace, and the re-evaluation of
// automatic picture-in-picture when one of its inputs changed.
#pragma once

#include <string>

#include "platform/engine/tab.h"

class VeltoWebView;

namespace velto_web_view {

bool TracingPictureInPicture();
// Records the text on the tab's picture-in-picture trace.
void TracePictureInPicture(const engine::TabRef& tab, const std::string& text);
void AutoPictureInPictureInputsChanged(VeltoWebView& view);

}  // namespace velto_web_view
