#include "platform/security/code_signing.h"

#include <gtest/gtest.h>

namespace {

// What a build counts as follows its preset: dev and asan builds are development-signed, so a
// scratch data folder makes a test instance; the release preset is signed for distribution.
TEST(CodeSigning, FollowsTheBuild) {
  EXPECT_EQ(security::SignedForDistribution(), static_cast<bool>(VELTO_EXPECT_DISTRIBUTION));
  EXPECT_EQ(security::IsTeamSigned(), !security::TeamIdentifier().empty());
}

}  // namespace
