// The modules that come with the native-module framework itself (fetch, assets, constants, two
// file-system modules, two font modules, keep-awake) and the file-system module's app-delegate
// subscriber. The UI only needs them to be present by name; here they offer nothing more.
#pragma once

#include <vector>

#include "platform/modules/modules_provider.h"

namespace modules {

// In the framework's order: fetch, asset, constants, file system, file system with the earlier
// interface, font loader, font utilities, keep-awake.
std::vector<ModuleClass> frameworkModuleClasses();

// The file-system module's background-session handler.
AppDelegateSubscriberClass fileSystemBackgroundSessionHandler();

}  // namespace modules
