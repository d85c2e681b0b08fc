/*
 * Appends a test module class to the list returned by detail::testingModuleClasses(), keeping call
 * order.
 */
#include "platform/modules/ui_runtime_testing.h"

#include <vector>

namespace modules {
namespace detail {
std::vector<ModuleClass>& testingModuleClasses();
}

void testing::addModuleClass(ModuleClass moduleClass) {
  detail::testingModuleClasses().push_back(std::move(moduleClass));
}

}  // namespace modules
