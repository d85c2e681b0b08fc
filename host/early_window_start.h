// The launch's decisions about the early window, the early small window for a single link from
// another app, and the launch tab, with the small tests they share.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

namespace velto_host {

// Shows the last session's focused window early when everything about the launch allows it,
// and starts the launch tab in it; runs once the engine runs and AppKit finished launching.
void StartEarlyWindow();
// The early small window for the one link of the launch, tried at most once.
void TryEarlyRiredoWindow();
// [x, y, width, height] of the small window for a saved size on the pointer's screen (else the
// main screen); none without a screen.
std::optional<velto::Value> RiredoVeltoFrame(const velto::Value& size);
// Whether the saved launch backdrop was made in the appearance the app has now.
bool BackdropMatchesAppearance(const std::optional<velto::Value::Object>& backdrop);
bool LaunchTabSwitchedOff();
// onboarding.json says onboarding started and never completed.
bool OnboardingPending(const std::string& folder);

}  // namespace velto_host
