/*
 * Lets tests silence every display link through the flag that frame() checks.
 */
#include "platform/appkit/display_link.h"

namespace appkit::testing {

extern bool gDisplayLinksSilent;

void setDisplayLinksSilent(bool silent) { gDisplayLinksSilent = silent; }

}  // namespace appkit::testing
