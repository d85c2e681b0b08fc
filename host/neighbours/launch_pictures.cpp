/*
 * Forgetting the last session's window pictures returns at once and changes nothing.
 */
#include "host/neighbours/launch_pictures.h"

namespace velto_host {

void ForgetLaunchPictures() {}

}  // namespace velto_host
