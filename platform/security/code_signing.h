// The running code's signature, as the platform's code-signing service would answer it. A Linux
// build carries no signature: what it counts as is fixed when it is built. The release preset
// builds a distribution-signed program (VELTO_DISTRIBUTION_BUILD=ON), so an installed copy is
// never a test instance; dev and asan builds count as development-signed. VELTO_TEAM_ID names
// the team a build is signed with (none by default).
#pragma once

#include <string>

namespace security {

// True for a build signed for distribution.
bool SignedForDistribution();
// The team identifier the running code carries; empty when none.
std::string TeamIdentifier();
bool IsTeamSigned();

}  // namespace security
