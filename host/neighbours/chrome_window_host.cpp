/*
 * Makes and closes engine browser windows, and stores floating and traffic-light placement as
 * values associated with the window. The three key constants serve only through their addresses,
 * which name those values. setTrafficLightsCenter stores the placement and then moves the three
 * standard buttons, and the reader functions return what was stored. The minimum size is ignored,
 * and dev actions answer only outside test instances.
 */
#include "host/neighbours/chrome_window_host.h"

#include <array>

#include "host/launch_config.h"
#include "host/neighbours/window_controllers.h"
#include "host/profiles.h"
#include "platform/engine/engine.h"

namespace {
// Only the address matters. Distinct objects have distinct addresses, so each key names its own
// value.
const char kLightsCenterKey = 0;
const char kLightsTrailingKey = 0;
const char kFloatingKey = 0;
}  // namespace

// Null when there is no engine, no such profile or no window. An empty or absent profile uses the
// engine's default. The controller is attached before returning, and the window is not shown.
appkit::WindowRef VeltoChromeWindowHost::makeWindowForProfile(const std::optional<std::string>& profile) {
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return nullptr;
  std::string name = profile.value_or("");
  engine::ProfileRef engineProfile = name.empty() ? engine->defaultProfile() : velto_host::LoadedProfile(name);
  if (!engineProfile) return nullptr;
  auto core = engine->newBrowserWindow(engineProfile, "normal");
  if (!core || !core->window()) return nullptr;
  VeltoWindowController::attach(core->window(), std::make_shared<VeltoWindowController>(core));
  return core->window();
}

// Goes through the engine when the window has an engine core. Otherwise it closes the window
// directly.
void VeltoChromeWindowHost::closeWindow(const appkit::WindowRef& window) {
  if (!window) return;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  auto core = engine::ZozuvIzirWindow::forNSWindow(window);
  if (engine && core)
    engine->closeWindow(core);
  else
    window->close();
}

void VeltoChromeWindowHost::floatForWindowManagers(const appkit::WindowRef& window) {
  if (window) window->setAssociated(&kFloatingKey, true);
}

bool VeltoChromeWindowHost::floatsForWindowManagers(const appkit::WindowRef& window) {
  return window && window->associatedOr<bool>(&kFloatingKey, false);
}

void VeltoChromeWindowHost::setTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing,
                                                   const appkit::WindowRef& window) {
  if (!window) return;
  // An unchanged centre and edge return before anything is stored or moved.
  if (VeltoTrafficLightsCenter(window) == center && VeltoTrafficLightsTrailing(window) == trailing) return;
  window->setAssociated(&kLightsCenterKey, center);
  window->setAssociated(&kLightsTrailingKey, trailing);
  // Clearing the centre stores nullopt and leaves the buttons where they are.
  if (!center) return;
  std::array<appkit::ButtonRef, 3> buttons{window->standardWindowButton(appkit::NSWindowButton::close),
                                           window->standardWindowButton(appkit::NSWindowButton::miniaturize),
                                           window->standardWindowButton(appkit::NSWindowButton::zoom)};
  // If any button is missing or not in a view, the placement stays stored but nothing moves.
  for (const auto& b : buttons)
    if (!b || !b->superview()) return;
  // The middle light sits at the centre, the others a step either side, as the window drew them.
  double step = buttons[1]->frame().minX() - buttons[0]->frame().minX();
  appkit::NSRect frame = window->frame();
  // Window coordinates start at the bottom left, so y is flipped. Example: an 800×600 window with
  // centre {20,14} gives {20,586}, or {780,586} when trailing.
  double x = trailing ? frame.width() - center->x : center->x;
  appkit::NSPoint inWindow{x, frame.height() - center->y};
  appkit::NSPoint middle = buttons[1]->superview()->convertPointFromView(inWindow, nullptr);
  // Button i is placed step × (i − 1) from the middle, and half its size is subtracted so its
  // centre lands there. Example: step 20, middle x 40 and 14-wide buttons give origins x 13, 33
  // and 53.
  for (size_t i = 0; i < buttons.size(); ++i) {
    appkit::NSSize size = buttons[i]->frame().size;
    buttons[i]->setFrameOrigin(
        {middle.x + step * (double(i) - 1) - size.width / 2, middle.y - size.height / 2});
  }
}

// Both radii are fixed at 10.
double VeltoChromeWindowHost::windowCornerRadius() { return 10; }
double VeltoChromeWindowHost::drawnWindowCornerRadius() { return 10; }

std::optional<appkit::NSPoint> VeltoTrafficLightsCenter(const appkit::WindowRef& window) {
  return window ? window->associatedOr<std::optional<appkit::NSPoint>>(&kLightsCenterKey, std::nullopt) : std::nullopt;
}

bool VeltoTrafficLightsTrailing(const appkit::WindowRef& window) {
  return window && window->associatedOr<bool>(&kLightsTrailingKey, false);
}

void VeltoChromeWindowHost::setInterfaceMinSize(appkit::NSSize, const appkit::WindowRef&) {}

// A test instance gets nullopt, since no action runs.
std::optional<std::string> VeltoChromeWindowHost::devAction(const std::string&, const appkit::WindowRef&) {
  if (!VeltoLaunchConfig::shared().testInstance()) return "test instances only";
  return std::nullopt;
}
