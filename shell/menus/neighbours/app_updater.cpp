/*
 * Makes one process-wide object whose class answers showAbout: and checkForUpdates: by doing
 * nothing, registering the methods only when the class doesn't yet own them.
 */
#include "shell/menus/neighbours/app_updater.h"

namespace MenusUpdater {

runtime::Id updaterTarget() {
  static runtime::Id* target = [] {
    using Action = runtime::Selector<void(const runtime::Id&)>;
    runtime::Class& c = runtime::Class::named("VeltoMenusUpdaterSeam", &runtime::Object::rootClass());
    if (!c.ownMethod("showAbout:")) {
      c.method(Action{"showAbout:"}, [](runtime::Object&, const runtime::Id&) {});
      c.method(Action{"checkForUpdates:"}, [](runtime::Object&, const runtime::Id&) {});
    }
    return new runtime::Id(std::make_shared<runtime::Object>(c));
  }();
  return *target;
}

}  // namespace MenusUpdater
