// The shared functions of picture-in-picture: telling the engine's windows apart, screens and the
// pointer, entering picture-in-picture (finding the engine's window and attaching a controller),
// the event monitors all picture-in-picture input flows through, and application activation.
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/consent_stamp.h"
#include "platform/appkit/event.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class VeltoWebView;
class VeltoPiPController;

namespace velto_pip {

// Window recognition.
bool IsChromeFloatingWindow(const appkit::WindowRef& window);
bool IsChromeVideoPictureInPicture(const appkit::WindowRef& window);
bool IsChromeDocumentPictureInPicture(const appkit::WindowRef& window);
bool ShowsPage(const appkit::ViewRef& view);

// Screens and the pointer (global coordinates, y upward). The screen is the one holding most of
// the rect (`NSScreen::forRect`), else the main screen.
appkit::ScreenRef ScreenFor(const appkit::NSRect& rect);
appkit::NSPoint PointerOf(const appkit::EventRef& event);
void PreventActivation(const appkit::WindowRef& window);
bool PreventsActivation(const appkit::WindowRef& window);
appkit::WindowRef GrabbedWindow();

// Runs `attempt` now and then every `every` until it answers true, `times` runs at most; when the
// last one still answers false, `gaveUp` runs (if given). Main queue.
void RetryEvery(std::chrono::milliseconds every, int times, std::function<bool()> attempt,
                std::function<void()> gaveUp = {});

// Entering: the engine's notice on a page view, and the searches for its window.
void PictureInPictureChanged(VeltoWebView& view, const velto::Value& info);
void VideoEntered(const std::shared_ptr<VeltoWebView>& view, const std::string& host, const VeltoConsentStamp& stamp);
void DocumentEntered(const std::shared_ptr<VeltoWebView>& view, const VeltoConsentStamp& stamp);
// The press, drag and zoom monitors, each installed once.
void InstallMonitors();
// Once per process: the engine's frameless windows keep a proposed frame the system would move when
// the window has a controller and the frame lacks nothing of a reachable place on the screens.
void InstallPlacement();
void WatchZoom();
void RefreshPinchesFromOtherApps();
bool FollowsPinchesFromOtherApps();
void PinchFromOtherApp(const appkit::EventRef& event);
// The press line of the gesture log.
void NotePress(const appkit::WindowRef& window, const appkit::EventRef& event, const std::string& verdict);

// Activation.
void MarkBackToTabActivation();
// The button test: hovers over and clicks the engine's "close" or "backToTab" corner button,
// then writes "pip-button-selftest.json".
void RunButtonSelfTest(const std::shared_ptr<VeltoPiPController>& controller, const std::string& button);
bool ConsumeBackToTabActivation();
bool ActiveOnlyForPictureInPicture();
void ActivateWithOnlyPictureInPicture(const std::shared_ptr<VeltoPiPController>& controller, bool move);
void EndActiveOnlyForPictureInPicture(const std::string& reason);
bool ActivateApp(const std::string& reason);
bool TabRequestedActivation(VeltoWebView& view, bool& fromOtherApp);
// How many activations this process made for picture-in-picture.
long Activations();

// Collection behaviour: joining every Space and full-screen spaces.
bool JoinsFullScreenSpaces(const appkit::WindowRef& window);
void JoinFullScreenSpaces(const appkit::WindowRef& window);

namespace testing {
// Forgets the monitors and observers installed (after the application's were reset).
void ResetPictureInPicture();
}  // namespace testing

}  // namespace velto_pip
