/*
 * Builds the VeltoUpdater module definition from its shared declaration. It binds each declared
 * function to the one shared AppUpdater and starts that updater when the module is created.
 */
#include "shell/updater/updater_module.h"

#include "platform/foundation/dispatch.h"
#include "shell/declaration.h"
#include "shell/declarations.h"
#include "shell/updater/app_updater.h"

using updater::AppUpdater;

modules::ModuleDefinition UpdaterModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::UpdaterNative(), d);
  // start is queued asynchronously on the main queue, so the driver starts on the main thread and
  // never inside the create callback itself.
  d.onCreate([] { dispatch::Queue::main().async([] { AppUpdater::shared().start(); }); });
  declared.implement("updaterState", [] { return AppUpdater::shared().state(); })
      .implement("checkForUpdates", [] { AppUpdater::shared().checkForUpdates(); })
      .implement("setAutomaticUpdateChecks", [](bool on) { AppUpdater::shared().setAutomaticChecks(on); })
      .implement("setAutomaticUpdateDownloads", [](bool on) { AppUpdater::shared().setAutomaticDownloads(on); })
      .implement("setUpdateChannel", [](shell::UpdateChannel channel) { AppUpdater::shared().setChannel(channel); });
  return d;
}
