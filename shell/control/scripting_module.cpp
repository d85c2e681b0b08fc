/*
 * Wires the VeltoScripting module. Creation begins its lifetime, whose end callback retires this
 * module from ShellEvents. Destruction ends that lifetime and detaches. Observing
 * "onScriptCommand" attaches this instance to the scriptCommand channel, and the two declared
 * methods forward straight to ShellScripting.
 */
#include "shell/control/scripting_module.h"

#include <optional>
#include <string>

#include "shell/control/shell_scripting.h"
#include "shell/declaration.h"
#include "shell/declarations.h"
#include "shell/module_lifetime.h"
#include "shell/shell_events.h"

ScriptingModule::ScriptingModule() : lifetime_(ModuleLifetime::make()) {}

modules::ModuleDefinition ScriptingModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::ScriptingNative(), d);
  d.onCreate([this] {
    const modules::Module* self = this;
    // The retire callback captures only a const pointer, not an owning reference to the module.
    lifetime_->begin(*this, [self] { ShellEvents::retire(self); });
  });
  d.onDestroy([this] {
    lifetime_->end();
    ShellEvents::detach(this, nullptr);
  });
  d.onStartObserving("onScriptCommand", [this] {
    // shared_from_this requires the module to already be owned by a shared_ptr when observation
    // starts.
    ShellEvents::attach(ShellEvents::Channel::scriptCommand, shared_from_this(), lifetime_);
  });
  declared.implement("setScriptState", [](velto::Value::Object state) { ShellScripting::setState(std::move(state)); })
      .implement("replyToScript",
                 [](std::string id, std::optional<velto::Value::Object> result, std::optional<std::string> error) {
                   // An absent result stays empty, which run then treats as an empty reply object.
                   std::optional<velto::Value> value;
                   if (result) value = velto::Value(std::move(*result));
                   ShellScripting::reply(id, value, error);
                 });
  declared.finish();
  return d;
}
