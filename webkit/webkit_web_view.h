// The web view every WebKit tab shows: the platform's web view with the per-page tables the tab's
// page messages fill (frames with media or the page script, playing frames, the now-playing
// ranking, capture origins, the last reported theme), a press filter so the page gets only presses
// that really land on it, the app's reserved keys and Escape kept from the page, and the page
// events of a press, Escape and command-scroll zoom. Background instances mute it. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/page_view/now_playing.h"
#include "platform/appkit/geometry.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/web_view.h"

// Which mouse buttons' presses reached the page, so their drags and ups follow them there.
struct WebKitPagePresses {
  enum class Verdict { deliver, drop, refuse };
  std::set<long> held;
  // A down that lands is delivered (and held); one that doesn't is refused. A drag or up goes
  // where its down went: delivered when held (an up lets it go), else dropped.
  static Verdict verdict(const appkit::EventRef& event, appkit::NSView& view, WebKitPagePresses& presses);
  // True unless the view is in the event's window under a root and the hit there isn't the view
  // or inside it.
  static bool lands(const appkit::EventRef& event, appkit::NSView& view);
};

struct WebKitAutoPictureInPicture {
  bool seen = true;
  bool autoOpened = false;
  bool reportedActive = false;
};

struct WebKitReportedTheme {
  std::string color;
  std::string source;
};

class WebKitWebView : public webkit::WKWebView {
 public:
  // "WebKitWebView", below "WKWebView".
  static runtime::Class& runtimeClass();
  // Null without a display. `relatedTo` shares its web process (a popup's opener).
  static std::shared_ptr<WebKitWebView> make(appkit::NSRect frame, const webkit::ConfigurationRef& configuration,
                                             webkit::WKWebView* relatedTo = nullptr);
  WebKitWebView();

  std::function<void()> onFocus;
  std::function<void()> onPressRefused;
  WebKitPagePresses presses;
  std::map<std::string, webkit::WKFrameInfo> mediaFrames;
  std::map<std::string, webkit::WKFrameInfo> scriptFrames;
  std::set<std::string> playingFrames;
  VeltoNowPlaying nowPlaying;
  std::map<std::string, std::set<std::string>> captureOrigins;
  WebKitAutoPictureInPicture autoPictureInPictureRule;
  std::optional<WebKitReportedTheme> reportedTheme;
  bool sampledThemeCounted = false;
  std::optional<uint16_t> keyUpOfReservedKey;
  std::optional<appkit::NSPoint> lastContextClick;
  std::optional<appkit::NSPoint> lastMouseUp;

  // Whether the platform's web view mutes its page itself (here: WebKitGTK's page muting).
  static bool mutesPage();
  // Sends "pagePress" {} through the owning tab when the view lies in one.
  void notePagePress();
  // +1 zooms in, -1 out, through the owning tab (counted as "scrollZoom").
  void zoomByCommandScroll(int64_t step);
  // "camera" or "microphone": ends that capture; other kinds do nothing.
  void stopCapture(const std::string& kind);
  // Escape without control, option or command: "command" {"command": "escape", "text": ""}.
  void cancelOperation();

  // Keys the app keeps from pages: a test or the window chrome answers whether it performed one.
  static std::function<bool(const appkit::EventRef&)>& performReservedKey();
};
