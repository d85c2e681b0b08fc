// Fills in what the peek stage asks of the host: the engine page views it finds under its page
// container, the layer mesh transform and the launch configuration's test settings. Once per
// process, before the first stage is made.
#pragma once

namespace velto_link_peek {

void InstallPeekStageHost();

}  // namespace velto_link_peek
