// The prelude: JavaScript that gives a plug-in its web-like globals before its entry script
// runs. Its text is one function expression that takes the native object of HostGlobals.
#pragma once

namespace velto::pluginhost {

extern const char* const HostPrelude;
constexpr const char* HostPreludeURL = "velto://plugin-host/prelude.js";

}  // namespace velto::pluginhost
