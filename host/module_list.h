// The one list of native modules the JavaScript UI gets, in the order they are registered: the
// system's own modules, then the eight that come with the native-module framework. A row whose
// module isn't built yet has no maker and is left out of the registration.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules/modules_provider.h"

class ModuleListProvider : public modules::ModulesProvider {
 public:
  struct Row {
    std::string className;
    std::string moduleName;  // empty for the framework's own modules, which name themselves
    std::function<std::shared_ptr<modules::Module>()> make;  // none while the module isn't built
  };

  // Every row of the list, in registration order.
  static std::vector<Row> rows();
  // The classic modules that register themselves when their classes load (not rows of the list);
  // getModuleClasses() hands them over after the rows.
  static std::vector<Row> selfRegisteredRows();

  std::vector<modules::ModuleClass> getModuleClasses() const override;
  std::vector<modules::AppDelegateSubscriberClass> getAppDelegateSubscribers() const override;
  modules::AppCodeSignEntitlements getAppCodeSignEntitlements() const override;
};
