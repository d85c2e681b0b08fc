// Where page messages hand over to the page view's other concerns: page metrics, command-wheel
// zoom, pinch zoom, first-paint holds, links a page opens in a new tab and the URL a load asked
// for. Page metrics, pinch zoom, first-paint holds, new-tab links and the requested URL are the
// view's own concerns and fill their slots from the start; the command-wheel slot is filled when
// command-scroll zoom is installed at engine start (input_monitors.cpp); an empty slot does
// nothing. Tests put their own observers in.
#pragma once

#include <functional>
#include <string>

#include "base/value.h"

class VeltoWebView;

struct VeltoPageMessageTargets {
  // "pageMetrics": the body and whether the main frame sent it.
  std::function<void(VeltoWebView&, const velto::Value&, bool)> pageMetrics;
  // The main frame's script said hello: send it the metrics generation.
  std::function<void(VeltoWebView&, const std::string& frame)> sendMetricsGenerationTo;
  // "commandWheel": the body.
  std::function<void(VeltoWebView&, const velto::Value&)> commandWheel;
  // The page's pinch scale changed.
  std::function<void(VeltoWebView&)> emitZoom;
  // The main frame's script said hello: marks the first-paint record scripted and answers
  // whether the first paint is held.
  std::function<bool(VeltoWebView&)> firstPaintScripted;
  // "firstPaint" for the tab's page: ends its first-paint hold (VeltoWebView::FirstPaintEnd).
  std::function<void(VeltoWebView&, int end)> showHeldPage;
  // "newTabLink": the URL.
  std::function<void(VeltoWebView&, const std::string&)> noteNewTabLink;
  // The main frame said hello for a real page: the URL last asked for is done with.
  std::function<void(VeltoWebView&)> clearRequestedURL;
};

VeltoPageMessageTargets& PageMessageTargets();
