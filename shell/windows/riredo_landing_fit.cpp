/*
 * Keeps a newly placed window fitted to a display's usable area for as long as the user leaves it
 * alone. start registers observers and schedules a first fit on the main queue. fit asks the
 * chrome host for a frame that fits and hands it to the apply callback. stop removes every
 * observer and marks the object stopped, which is final. Each callback holds only a weak pointer,
 * so it does nothing once the fitter is gone. A Space change refits; a screen-parameters change,
 * or a live resize, move or drag of the tracked window, stops the fitting.
 */
#include "shell/windows/riredo_landing_fit.h"

#include "host/windows/chrome_window_host.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"

namespace {
constexpr const char* kActiveSpaceDidChange = "NSWorkspaceActiveSpaceDidChangeNotification";
constexpr const char* kWindowWillMove = "NSWindowWillMoveNotification";
constexpr const char* kWindowMoveWillDrag = "VeltoWindowMoveWillDrag";
}  // namespace

RiredoLandingFit::RiredoLandingFit(WindowSource currentWindow, Apply apply, std::optional<appkit::NSSize> wanted,
                                   std::optional<appkit::NSRect> placed)
    : currentWindow_(std::move(currentWindow)), apply_(std::move(apply)), wanted_(wanted), placed_(placed) {}

// Destroying the fitter removes its observers, so the owner does not have to call stop first.
RiredoLandingFit::~RiredoLandingFit() { stop(); }

void RiredoLandingFit::start() {
  // stopped_ is never cleared, so a start after stop registers nothing.
  if (stopped_) return;
  // weak_from_this yields an empty pointer unless a shared_ptr owns the object at this point, and
  // then every callback below does nothing.
  std::weak_ptr<RiredoLandingFit> weak = weak_from_this();
  auto& workspace = appkit::NSWorkspace::shared().notificationCenter();
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The flag records that this token belongs to the workspace's center, so stop removes it from
  // that center and not the default one.
  observers_.push_back({true, workspace.addObserver(kActiveSpaceDidChange, nullptr, [weak](const auto&) {
                          if (auto f = weak.lock()) f->fit();
                        })});
  // A display change ends the fitting instead of refitting.
  observers_.push_back({false, center.addObserver(appkit::NSApplicationDidChangeScreenParametersNotification, nullptr,
                                                  [weak](const auto&) {
                                                    if (auto f = weak.lock()) f->stop();
                                                  })});
  for (const char* name : {appkit::NSWindowWillStartLiveResizeNotification, kWindowWillMove, kWindowMoveWillDrag}) {
    observers_.push_back({false, center.addObserver(name, nullptr, [weak](const foundation::Notification& n) {
                            auto f = weak.lock();
                            if (!f) return;
                            appkit::WindowRef window = f->currentWindow_ ? f->currentWindow_() : nullptr;
                            // These notifications arrive for every window. Only the window that
                            // currentWindow_ returns right now can stop the fit; an empty source
                            // or a null window stops nothing.
                            if (window && n.object == static_cast<const runtime::Object*>(window.get())) f->stop();
                          })});
  }
  // The first fit runs on a later turn of the main queue, not inside start, and is skipped if the
  // fitter is gone by then.
  dispatch::Queue::main().async([weak] {
    if (auto f = weak.lock()) f->fit();
  });
}

void RiredoLandingFit::fit() {
  if (stopped_ || !currentWindow_) return;
  appkit::WindowRef window = currentWindow_();
  // Hidden or full-screen windows are left alone; the next Space change tries again.
  if (!window || !window->isVisible() || window->isInFullScreen()) return;
  auto frame = VeltoChromeWindowHost::riredoFrameFittingLanding(window, window->minSize, wanted_, placed_);
  if (!frame) return;
  // Storing the applied frame makes the next refit start from it rather than from the first
  // placement. An empty placed_ stays empty.
  if (placed_) placed_ = *frame;
  if (apply_) apply_(window, *frame);
}

// A second call finds observers_ empty and only sets the flag again.
void RiredoLandingFit::stop() {
  stopped_ = true;
  for (const auto& o : observers_) {
    if (o.workspace) {
      appkit::NSWorkspace::shared().notificationCenter().removeObserver(o.token);
    } else {
      foundation::NotificationCenter::defaultCenter().removeObserver(o.token);
    }
  }
  observers_.clear();
}
