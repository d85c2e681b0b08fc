/*
 * Gives tests a setter for the swipe module's shared gHapticRecord vector pointer.
 */
#include "host/page_view/swipe.h"

namespace velto_swipe {

extern std::vector<std::string>* gHapticRecord;

namespace testing {

void recordHaptics(std::vector<std::string>* into) { gHapticRecord = into; }

}  // namespace testing
}  // namespace velto_swipe
