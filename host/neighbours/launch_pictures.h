// What clearing history needs of the early window: forgetting the saved pictures of the last
// session's windows. Until the early window keeps pictures there is nothing to forget.
#pragma once

namespace velto_host {

void ForgetLaunchPictures();

}  // namespace velto_host
