// The traffic-lights log of test instances that trace "trafficLights": who moved, hid or faded
// the window buttons. Every change of the frame, visibility or opacity of a traffic-light button
// or of a view holding it, every title-bar button layout and every style-mask change of an app
// window whose lights were inset while the log was open goes to "traffic-lights.log" in the data
// folder, one line with the buttons' places and a short call stack. The file is emptied when the
// first app window is configured, and never written through a link.
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/launch_config.h"
#include "host/windows/traffic_lights.h"
#include "platform/appkit/display_link.h"
#include "platform/runtime/replace_method.h"

using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSSize;
using appkit::WindowRef;

namespace {

// Marks windows and views whose changes are logged; only the constant's address is used.
const char kLoggedKey = 0;

// −1: not open. A failed write closes the log, and only ResetTrafficLightsLogForTesting allows it
// to open again.
int gLog = -1;  // once closed, it stays closed
// The log is decided once per process, so later windows do not retry.
bool gDecided = false;

bool logged(const runtime::Object& o) { return o.associatedOr<bool>(&kLoggedKey, false); }

// Symbol and offset of the third frame on (the logger and the replacement skipped), at most 8.
std::string stackText() {
  void* frames[16];
  // Up to 16 frames are captured; from index 2 on, at most 8 are kept.
  int n = ::backtrace(frames, 16);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 2, taken = 0; symbols && i < n && taken < 8; ++i, ++taken) {
    std::string entry = symbols[i];
    // Drops the leading part of each entry up to the first blank after the address; entries
    // without "0x" are kept whole.
    if (size_t hex = entry.find("0x"); hex != std::string::npos) {
      entry = entry.substr(hex);
      if (size_t blank = entry.find(' '); blank != std::string::npos) entry = entry.substr(blank + 1);
    }
    out += (taken ? " < " : "") + entry;
  }
  // backtrace_symbols returns one allocated block, freed once here.
  std::free(symbols);
  return out;
}

// Button places in window coordinates, y from the top edge, plus whether any button is hidden and
// the lowest opacity any button is shown with.
std::string lightsText(const WindowRef& window) {
  struct Light {
    appkit::NSWindowButton kind;
    const char* name;
  };
  const Light lights[] = {{appkit::NSWindowButton::close, "close"},
                          {appkit::NSWindowButton::miniaturize, "mini"},
                          {appkit::NSWindowButton::zoom, "zoom"}};
  auto frameView = window->frameView();
  std::string out;
  bool hidden = false;
  double alpha = 1;
  for (const auto& light : lights) {
    auto button = window->standardWindowButton(light.kind);
    // A missing button turns the whole text into "no buttons".
    if (!button) return "no buttons";
    NSRect r = button->convertRectToView(button->bounds(), nullptr);
    char part[96];
    std::snprintf(part, sizeof part, "%s=(%.1f,%.1f) ", light.name, r.origin.x,
                  window->frame().size.height - (r.origin.y + r.size.height));
    out += part;
    hidden = hidden || button->isHiddenOrHasHiddenAncestor();
    double effective = 1;
    // Opacity multiplies along the chain up to, but not including, the frame view. Example: 0.5 ×
    // 0.5 = 0.25.
    for (appkit::ViewRef v = button; v && v != frameView; v = v->superview()) effective *= v->alphaValue();
    alpha = std::min(alpha, effective);
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, "hidden=%d alpha=%.2f", hidden ? 1 : 0, alpha);
  return out + tail;
}

WindowRef windowOfView(runtime::Object& o) { return static_cast<appkit::NSView&>(o).window(); }

// A change of a logged view's frame goes to the log with what the setter was asked.
template <typename Arg>
void logFrameSetter(runtime::Class* view, const runtime::Selector<void(Arg)>& setter, std::string (*asked)(Arg)) {
  velto_runtime::ReplaceMethod(view, setter, [asked](const runtime::Implementation<void(Arg)>& previous) {
    return [previous, asked](runtime::Object& o, Arg value) {
      // These wrappers apply to every view, so views that are not marked call straight through.
      if (!logged(o)) return previous(o, value);
      NSRect before = static_cast<appkit::NSView&>(o).frame();
      previous(o, value);
      // Only an actual frame change is logged.
      if (before == static_cast<appkit::NSView&>(o).frame()) return;
      if (auto w = windowOfView(o)) velto_window::LogLights(w, o.className() + " " + asked(value));
    };
  });
}

// Installed on NSView and NSWindow as a whole; the marks decide what gets logged.
void replaceViewSetter() {
  auto* view = &appkit::NSView::runtimeClass();
  auto logIf = [](runtime::Object& o, bool changed, const std::string& what) {
    if (!changed || !logged(o)) return;
    if (auto w = windowOfView(o)) velto_window::LogLights(w, o.className() + " " + what);
  };
  logFrameSetter<NSPoint>(view, appkit::sel::setFrameOrigin, [](NSPoint origin) {
    char text[96];
    std::snprintf(text, sizeof text, "setFrameOrigin {%g, %g}", origin.x, origin.y);
    return std::string(text);
  });
  logFrameSetter<NSSize>(view, appkit::sel::setFrameSize, [](NSSize size) {
    char text[96];
    std::snprintf(text, sizeof text, "setFrameSize {%g, %g}", size.width, size.height);
    return std::string(text);
  });
  logFrameSetter<NSRect>(view, appkit::sel::setFrame, [](NSRect frame) {
    char text[128];
    std::snprintf(text, sizeof text, "setFrame {{%g, %g}, {%g, %g}}", frame.origin.x, frame.origin.y, frame.size.width,
                  frame.size.height);
    return std::string(text);
  });
  velto_runtime::ReplaceMethod(view, appkit::sel::setHidden, [logIf](const runtime::Implementation<void(bool)>& previous) {
    return [previous, logIf](runtime::Object& o, bool hidden) {
      if (!logged(o)) return previous(o, hidden);
      bool before = static_cast<appkit::NSView&>(o).isHidden();
      previous(o, hidden);
      // The log records the requested value, but only when the hidden state really changed.
      logIf(o, before != static_cast<appkit::NSView&>(o).isHidden(), std::string("setHidden ") + (hidden ? "1" : "0"));
    };
  });
  velto_runtime::ReplaceMethod(view, appkit::sel::setAlphaValue, [logIf](const runtime::Implementation<void(double)>& previous) {
    return [previous, logIf](runtime::Object& o, double alpha) {
      if (!logged(o)) return previous(o, alpha);
      double before = static_cast<appkit::NSView&>(o).alphaValue();
      previous(o, alpha);
      // The alpha after the call is what gets logged.
      double after = static_cast<appkit::NSView&>(o).alphaValue();
      char text[48];
      std::snprintf(text, sizeof text, "setAlphaValue %.2f", after);
      logIf(o, before != after, text);
    };
  });
  // Layout passes are logged only where the NSThemeFrame class exists, and only for marked
  // windows.
  if (runtime::Class* frame = runtime::Class::named("NSThemeFrame")) {
    runtime::Selector<void()> layout{"_updateButtonPositions"};
    velto_runtime::ReplaceMethod(frame, layout, [](const runtime::Implementation<void()>& previous) {
      return [previous](runtime::Object& o) {
        previous(o);
        if (auto w = windowOfView(o); w && logged(*w)) velto_window::LogLights(w, "layout");
      };
    });
  }
  velto_runtime::ReplaceMethod(&appkit::NSWindow::runtimeClass(), appkit::sel::setStyleMask,
                               [](const runtime::Implementation<void(uint64_t)>& previous) {
                                 return [previous](runtime::Object& o, uint64_t style) {
                                   auto& w = static_cast<appkit::NSWindow&>(o);
                                   uint64_t before = w.styleMask();
                                   previous(o, style);
                                   // The style mask is logged only for a marked window whose mask
                                   // actually changed.
                                   if (!logged(o) || before == w.styleMask()) return;
                                   char text[96];
                                   std::snprintf(text, sizeof text, "setStyleMask %#llx -> %#llx",
                                                 static_cast<unsigned long long>(before),
                                                 static_cast<unsigned long long>(w.styleMask()));
                                   velto_window::LogLights(std::static_pointer_cast<appkit::NSWindow>(w.shared_from_this()), text);
                                 };
                               });
}

}  // namespace

namespace velto_window {

void InstallTrafficLightsLog() {
  // Decided on the first call, even when tracing is off or opening fails.
  if (std::exchange(gDecided, true)) return;
  const auto& config = VeltoLaunchConfig::shared();
  if (!config.traced("trafficLights") || !config.dataDirectory()) return;
  // Opening the folder first and the file with O_NOFOLLOW makes a link in place of the log fail
  // instead of being followed.
  int folder = ::open(config.dataDirectory()->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  int fd = ::openat(folder, "traffic-lights.log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  ::close(folder);
  if (fd < 0) return;
  // If the file cannot be positioned at its end, the log stays closed.
  if (::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return;
  }
  gLog = fd;
  // The replacements are installed at most once per process, even across resets.
  static bool replaced = (replaceViewSetter(), true);
  (void)replaced;
}

void ResetTrafficLightsLogForTesting() {
  if (gLog >= 0) ::close(gLog);
  gLog = -1;
  gDecided = false;
}

bool TrafficLightsLogOpen() { return gLog >= 0; }

void MarkLoggedLights(const WindowRef& window) {
  // Marks the window and each view from a button up to the frame view, so the setter wrappers log
  // their changes.
  if (gLog < 0 || !window) return;
  window->setAssociated(&kLoggedKey, true);
  auto frameView = window->frameView();
  for (const auto& button : TrafficLightButtons(window))
    for (appkit::ViewRef v = button; v && v != frameView; v = v->superview()) v->setAssociated(&kLoggedKey, true);
}

void LogLights(const WindowRef& window, const std::string& what) {
  if (gLog < 0 || !window) return;
  char head[64];
  std::snprintf(head, sizeof head, "%.3f window=%ld ", appkit::CACurrentMediaTime(), window->windowNumber());
  // Each line holds the media time, the window number, what changed, the buttons' state and the
  // call stack.
  std::string line = head + what + " -> " + lightsText(window) + " | " + stackText() + "\n";
  size_t written = 0;
  while (written < line.size()) {
    // Short writes continue from where they stopped; an error or a zero write closes the log.
    ssize_t n = ::write(gLog, line.data() + written, line.size() - written);
    if (n <= 0) {
      ::close(gLog);
      gLog = -1;
      return;
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace velto_window
