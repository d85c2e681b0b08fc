// Test seam of WKFeatures: a test turns a feature on or off to run the other path, and puts
// back the platform's answer with std::nullopt.
#pragma once

#include <optional>
#include <string_view>

namespace webkit::testing {

void setFeatureAvailable(std::string_view feature, std::optional<bool> available);
// The answer a test chose for the feature; none when it chose none.
std::optional<bool> chosenFeature(std::string_view feature);

}  // namespace webkit::testing
