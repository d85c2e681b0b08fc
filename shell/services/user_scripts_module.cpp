/*
 * Exposes UserScripts to the UI, with every function run on UserScripts' work queue as read,
 * readStatus and writeStatus require. On creation it installs an emit callback that sends
 * "onChange" with an empty object while the module still exists. "watch" starts or stops the
 * folder watch, and writeStatus failures become ERR_WRITE_STATUS.
 */
#include "shell/services/user_scripts_module.h"

#include "shell/declarations.h"
#include "shell/services/user_scripts.h"

modules::ModuleDefinition UserScriptsModule::definition() {
  using services::UserScripts;
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::UserScriptsNative(), d);
  declared.moduleQueue(UserScripts::work());
  std::weak_ptr<modules::Module> weakSelf = weak_from_this();
  d.onCreate([weakSelf] {
    UserScripts::shared().setEmit([weakSelf] {
      if (auto self = weakSelf.lock()) self->sendEvent("onChange", velto::Value::object());
    });
  });
  declared
      .implement("watch",
                 [](bool on) {
                   if (on) {
                     UserScripts::shared().start();
                   } else {
                     UserScripts::shared().stop();
                   }
                 })
      .implement("read", [] { return UserScripts::shared().read(); })
      .implement("readStatus", [] { return UserScripts::shared().readStatus(); })
      .implement("writeStatus", [](std::string text) {
        try {
          UserScripts::shared().writeStatus(text);
        } catch (const std::exception& e) {
          throw modules::Exception("ERR_WRITE_STATUS", e.what());
        }
      });
  declared.finish();
  return d;
}
