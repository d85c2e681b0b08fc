/*
 * Creates the browser window, styles its title bar and keeps the three standard buttons placed for
 * the interface scale. configure must run once the window is owned by a shared_ptr, because it
 * takes shared_from_this and a weak self for its observers. It lays the buttons out again on
 * resize, full-screen exit, becoming key and scale changes, and the destructor removes the
 * observer tokens.
 */
#include "host/browser_window.h"

#include "host/neighbours/chrome_window_host.h"
#include "host/neighbours/interface_scale.h"

runtime::Class& BrowserWindow::runtimeClass() {
  static runtime::Class& cls = runtime::Class::define("BrowserWindow", &appkit::NSWindow::runtimeClass());
  return cls;
}

BrowserWindow::BrowserWindow() : appkit::NSWindow(runtimeClass()) {}

BrowserWindow::~BrowserWindow() {
  for (auto token : observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<BrowserWindow> BrowserWindow::make() {
  using namespace appkit::NSWindowStyleMask;
  auto window = appkit::NSWindow::makeOf<BrowserWindow>(appkit::NSRect::make(0, 0, 1360, 860),
                                                        titled | closable | miniaturizable | resizable |
                                                            fullSizeContentView);
  window->configure();
  return window;
}

void BrowserWindow::configure() {
  titlebarAppearsTransparent = true;
  titleHidden = true;
  setTitle("Velto");
  // Minimum size of 720 by 448, set through the chrome window host.
  VeltoChromeWindowHost::setInterfaceMinSize({720, 448}, std::static_pointer_cast<appkit::NSWindow>(shared_from_this()));
  isReleasedWhenClosed = false;
  // Resolved when drawn, so switching between light and dark needs no reopening.
  NSWindow::backgroundColor = [](bool dark) {
    Color c = BrowserWindow::backgroundColor(dark);
    return appkit::CGColor{c.red, c.green, c.blue, c.alpha};
  };
  auto& centre = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  // Holds the window weakly, so the notification centre never keeps it alive; a notification that
  // arrives after the window is gone does nothing.
  auto relayout = [weak](const foundation::Notification&) {
    if (auto window = std::static_pointer_cast<BrowserWindow>(weak.lock())) window->layoutTrafficLights();
  };
  for (const char* name : {appkit::NSWindowDidResizeNotification, appkit::NSWindowDidExitFullScreenNotification,
                           appkit::NSWindowDidBecomeKeyNotification})
    observers_.push_back(centre.addObserver(name, this, relayout));
  // Scale changes are observed from any sender, hence the null object.
  observers_.push_back(centre.addObserver("VeltoInterfaceScaleDidChange", nullptr, relayout));
  layoutTrafficLights();
}

BrowserWindow::Color BrowserWindow::backgroundColor(bool darkAppearance) {
  return darkAppearance ? Color{0.17, 0.12, 0.14, 1} : Color{0.93, 0.91, 0.90, 1};
}

// Strip height is s times (button height + 40): for a 14-point button at s = 1.25 that is 67.5.
// The first button's centre moves to s times (width/2 + 16) while its width stays unscaled, so a
// 14-wide button gives firstX = 1.25 times 23 minus 7 = 21.75. The other buttons follow at the
// given spacing, each centred vertically in the strip by its own height.
BrowserWindow::ButtonLayout BrowserWindow::layoutFor(double s, appkit::NSSize button, std::array<double, 3> heights,
                                                     double spacing) {
  ButtonLayout layout{};
  layout.stripHeight = s * (button.height + 40);
  double firstX = s * (button.width / 2 + 16) - button.width / 2;
  for (size_t i = 0; i < 3; ++i)
    layout.origins[i] = {firstX + double(i) * spacing, (layout.stripHeight - heights[i]) / 2};
  return layout;
}

std::optional<std::array<appkit::ViewRef, 3>> BrowserWindow::standardButtons() const {
  auto close = standardWindowButton(appkit::NSWindowButton::close);
  auto miniaturize = standardWindowButton(appkit::NSWindowButton::miniaturize);
  auto zoom = standardWindowButton(appkit::NSWindowButton::zoom);
  if (!close || !miniaturize || !zoom) return std::nullopt;
  return std::array<appkit::ViewRef, 3>{close, miniaturize, zoom};
}

// Skipped in full screen and when any button or the buttons' grandparent strip is missing. The
// spacing is read from the current close-to-miniaturize distance, so the buttons keep their
// present gaps.
void BrowserWindow::layoutTrafficLights() {
  auto buttons = standardButtons();
  if (isInFullScreen() || !buttons) return;
  const auto& [close, miniaturize, zoom] = *buttons;
  if (!close || !miniaturize || !zoom) return;
  appkit::ViewRef strip = close->superview() ? close->superview()->superview() : nullptr;
  if (!strip) return;
  appkit::NSSize size = close->frame().size;
  ButtonLayout layout = layoutFor(VeltoInterfaceScale::scale(), size,
                                  {close->frame().height(), miniaturize->frame().height(), zoom->frame().height()},
                                  miniaturize->frame().minX() - close->frame().minX());
  appkit::NSRect frame = strip->frame();
  // The strip is pinned to the window's top edge at the new height, keeping its x and width.
  strip->setFrame(appkit::NSRect::make(frame.minX(), this->frame().height() - layout.stripHeight, frame.width(),
                                       layout.stripHeight));
  close->setFrameOrigin(layout.origins[0]);
  miniaturize->setFrameOrigin(layout.origins[1]);
  zoom->setFrameOrigin(layout.origins[2]);
}

// Every layout pass places the buttons again.
void BrowserWindow::layoutIfNeeded() { layoutTrafficLights(); }
