/*
 * Reports two build facts fixed at compile time: whether this is a distribution build and whether
 * a team identifier was given.
 */
#include "host/signature.h"

namespace velto_host {

bool SignedForDistribution() {
#if defined(VELTO_DISTRIBUTION_BUILD) && VELTO_DISTRIBUTION_BUILD
  return true;
#else
  return false;
#endif
}

bool IsTeamSigned() {
#ifdef VELTO_TEAM_ID
  return sizeof(VELTO_TEAM_ID) > 1;
#else
  return false;
#endif
}

}  // namespace velto_host
