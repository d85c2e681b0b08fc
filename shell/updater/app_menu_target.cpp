/*
 * Builds, once per process, a runtime class whose two selectors hand the About and update-check
 * actions to the shared updater driver, and returns the one object of that class that the
 * application menu targets.
 */
#include "shell/updater/app_menu_target.h"

#include "platform/runtime/class.h"
#include "shell/updater/app_updater.h"

namespace updater {

runtime::Id appMenuTarget() {
  static constexpr runtime::Selector<void(const runtime::Id&)> kShowAbout{"showAbout:"};
  static constexpr runtime::Selector<void(const runtime::Id&)> kCheckForUpdates{"checkForUpdates:"};
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoAppUpdater", &runtime::Object::rootClass());
    c.method(kShowAbout, [](runtime::Object&, const runtime::Id&) { AppUpdater::shared().showAbout(); });
    c.method(kCheckForUpdates, [](runtime::Object&, const runtime::Id&) { AppUpdater::shared().checkForUpdates(); });
    return c;
  }();
  // Allocated with new and never deleted, so the handle stays valid until exit whatever order
  // statics are destroyed in.
  static auto* object = new runtime::Id(std::make_shared<runtime::Object>(cls));
  return *object;
}

}  // namespace updater
