/*
 * Answers the build's signature from compile-time settings: distribution only when
 * VELTO_DISTRIBUTION_BUILD is defined and nonzero, team-signed only when VELTO_TEAM_ID is
 * nonempty.
 */
#include "platform/security/code_signing.h"

namespace security {

bool SignedForDistribution() {
#if defined(VELTO_DISTRIBUTION_BUILD) && VELTO_DISTRIBUTION_BUILD
  return true;
#else
  return false;
#endif
}

std::string TeamIdentifier() {
#ifdef VELTO_TEAM_ID
  return VELTO_TEAM_ID;
#else
  return "";
#endif
}

bool IsTeamSigned() { return !TeamIdentifier().empty(); }

}  // namespace security
