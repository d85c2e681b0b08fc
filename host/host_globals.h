// The process-wide state of the launch, shared by the engine start, the engine delegate and the
// bootstrap delegate. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/velto_host.h"
#include "platform/runtime/object.h"

class VeltoBootstrapDelegate;

namespace velto_host {

extern VeltoHost::DelegateMaker gMakeDelegate;
extern runtime::Id gAppDelegate;
extern std::shared_ptr<VeltoBootstrapDelegate> gBootstrap;
extern std::string gDataDirectory;
extern bool gScratchDataDir;

// The links that arrived, once per process (later calls do nothing); starts their pages once the
// launch tab has started.
void LinksArrived(const std::vector<std::string>& urls);
// Hands the links collected at launch to the application delegate.
void ReplayLaunchURLs(const std::vector<std::string>& urls);
// Whether links wait until the UI has looked at them.
bool HoldsIncomingLinks();
// Starts the launch tab and reaches milestone 8.
void StartLaunchTab();

}  // namespace velto_host
