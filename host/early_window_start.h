// The launch's decisions about the early window and the launch tab, and the small tests they
// share. The early window for a single link from another app is not built yet.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

namespace velto_host {

// Shows the last session's focused window early when everything about the launch allows it,
// and starts the launch tab in it; runs once the engine runs and AppKit finished launching.
void StartEarlyWindow();
// Whether the saved launch backdrop was made in the appearance the app has now.
bool BackdropMatchesAppearance(const std::optional<velto::Value::Object>& backdrop);
bool LaunchTabSwitchedOff();
// onboarding.json says onboarding started and never completed.
bool OnboardingPending(const std::string& folder);

}  // namespace velto_host
