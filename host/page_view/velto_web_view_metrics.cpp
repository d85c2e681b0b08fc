// The page view's side of the page metrics: it tells each page its metrics generation, counts the
// page's reports under the name suffix of the screen it is on, and hands the counters out.
#include "base/json.h"
#include "host/page_view/page_metrics.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"

namespace {

// Every new consent epoch reaches every live page at once, so that a page never keeps counting
// under the generation of an epoch that is gone.
void installEpochWatcher() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoConsentEpochDidChange", nullptr, [](const foundation::Notification&) {
        std::string json = velto::JSONText(velto_page_metrics::GenerationJSON());
        for (const auto& view : velto_web_view::LiveViews())
          if (auto tab = view->tab(); tab && !tab->closed()) tab->callFrame("", "metricsGeneration", json);
      });
}

}  // namespace

void VeltoWebView::sendMetricsGenerationTo(const std::string& frame) {
  installEpochWatcher();
  if (tab_) tab_->callFrame(frame, "metricsGeneration", velto::JSONText(velto_page_metrics::GenerationJSON()));
}

void VeltoWebView::notePageMetrics(const velto::Value& body, bool main) {
  appkit::ScreenRef screen = window() ? window()->screen() : nullptr;
  if (!screen) screen = appkit::NSScreen::mainScreen();
  int fps = screen ? screen->maximumFramesPerSecond() : 60;
  bool lowPower = foundation::ProcessInfo::processInfo().isLowPowerModeEnabled();
  velto_page_metrics::Count(body, main, velto_page_metrics::Suffix(fps, lowPower));
}

velto::Value VeltoWebView::takePageMetrics() { return velto_page_metrics::Take(); }
