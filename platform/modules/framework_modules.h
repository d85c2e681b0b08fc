// The modules that come with the native-module framework itself (fetch, assets, constants, two
// file-system modules, two font modules, keep-awake) and the file-system module's app-delegate
// subscriber. The UI only needs most of them to be present by name; here they offer nothing more.
// The single-line text input's view manager (text_input.h) comes with them too.
#pragma once

#include <vector>

#include "platform/modules/modules_provider.h"

namespace modules {

// In the framework's order: fetch, asset, constants, file system, file system with the earlier
// interface, font loader, font utilities, keep-awake; then the single-line text input.
std::vector<ModuleClass> frameworkModuleClasses();

// The file-system module's background-session handler.
AppDelegateSubscriberClass fileSystemBackgroundSessionHandler();

}  // namespace modules
