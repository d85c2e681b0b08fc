// For test programs: module classes that every UI runtime made afterwards registers after the
// provider's own, so a program run end to end can offer a test-only module (and its view).
#pragma once

#include "platform/modules/modules_provider.h"

namespace modules::testing {

// Call before the runtime is made (before the program starts its UI).
void addModuleClass(ModuleClass moduleClass);

}  // namespace modules::testing
