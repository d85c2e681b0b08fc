// What the running code's signature says about this build. A Linux build carries no code
// signature; whether it counts as a distribution build, and which team it belongs to, is decided
// when it is built (VELTO_DISTRIBUTION_BUILD, VELTO_TEAM_ID).
#pragma once

namespace velto_host {

// True for a build made for distribution. A build that can't tell counts as signed.
bool SignedForDistribution();

// True when the running code carries a team identifier.
bool IsTeamSigned();

}  // namespace velto_host
