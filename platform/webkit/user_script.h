// A script injected into every page at document start or end, into all frames or the main frame
// only, in one content world.
#pragma once

#include <string>

#include "platform/webkit/content_world.h"

namespace webkit {

enum class WKUserScriptInjectionTime { atDocumentStart, atDocumentEnd };

struct WKUserScript {
  std::string source;
  WKUserScriptInjectionTime injectionTime = WKUserScriptInjectionTime::atDocumentStart;
  bool forMainFrameOnly = false;
  ContentWorldRef world;  // null: the page world
};

}  // namespace webkit
