// The off-screen windows of automation, by profile name (the tables live for the process).
#pragma once

#include <map>
#include <string>

#include "platform/engine/window.h"

namespace velto_host {

std::map<std::string, engine::EngineWindowRef>& OffscreenWindows();

}  // namespace velto_host
