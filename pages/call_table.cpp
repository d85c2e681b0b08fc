/*
 * Builds a page module's dispatch: a map from call name to handler, the "call" function that looks
 * up a name and runs its handler with parsed arguments, and the path that turns the domain's
 * engine events into module events. addFunction copies the table into shared ownership held by the
 * definition, so later changes to the original don't reach the module. Exceptions a handler throws
 * before returning become rejections; later answers go through the CallReply alone.
 */
#include "pages/call_table.h"

#include <cctype>
#include <stdexcept>

#include "host/launch_config.h"
#include "host/velto_events.h"
#include "platform/foundation/dispatch.h"

namespace pages {

CallTable::CallTable(std::string domain, std::vector<std::pair<std::string, Handler>> handlers)
    : domain_(std::move(domain)) {
  // emplace keeps the first handler under a name and reports a repeat, which is thrown rather than
  // silently dropped.
  for (auto& [name, handler] : handlers)
    if (!handlers_.emplace(name, std::move(handler)).second)
      throw std::logic_error(domain_ + "." + name + " is in the table twice");
}

std::string CallTable::moduleName() const {
  std::string name = domain_;
  // Only the first byte is upper-cased: "webKit" gives VeltoWebKit, and an empty domain gives
  // plain "Velto".
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return "Velto" + name;
}

CallTable CallTable::dropping(const std::set<std::string>& calls) const {
  CallTable copy = *this;
  for (const auto& call : calls) copy.handlers_.erase(call);
  return copy;
}

CallTable CallTable::droppingOutsideTests(const std::set<std::string>& testOnly) const {
  return VeltoLaunchConfig::shared().testInstance() ? *this : dropping(testOnly);
}

void CallTable::addFunction(modules::ModuleDefinition& definition) const {
  // The table outlives every call: it lives as long as the module definition holding this copy.
  auto self = std::make_shared<const CallTable>(*this);
  definition.asyncFunction("call", dispatch::Queue::main(),
                           [self](std::string call, std::string profile, std::string json, modules::Promise promise) {
                             self->run(call, profile, json, promise);
                           });
}

void CallTable::run(const std::string& call, const std::string& profile, const std::string& json,
                    const modules::Promise& promise) const {
  auto found = handlers_.find(call);
  if (found == handlers_.end()) {
    // The name is checked before the arguments are parsed, so an unknown call with broken JSON
    // still reports the unknown call.
    promise.reject("ERR_UNKNOWN_CALL", domain_ + "." + call + " isn't a call");
    return;
  }
  std::string prefix = domain_ + "." + call + ": ";
  try {
    // The arguments are shared so that a handler can keep them in callbacks that run after this
    // call returns.
    auto args = std::make_shared<const CallArgs>(profile, json);
    found->second(args, CallReply(promise));
  } catch (const BadCallArgs& error) {
    promise.reject("ERR_BAD_ARGS", prefix + error.message());
  } catch (const std::exception& error) {
    // Any other exception is also answered as ERR_BAD_ARGS, with its what() text after the same
    // prefix.
    promise.reject("ERR_BAD_ARGS", prefix + error.what());
  }
}

void CallTable::forwardEvents(const std::shared_ptr<modules::Module>& module) const {
  // Held weakly so the sender doesn't keep a reloaded or stopped module alive.
  std::weak_ptr<modules::Module> weak = module;
  std::string domain = domain_;
  VeltoEvents::setSender(
      [weak, domain](const std::string& name, const velto::Value& data) {
        std::shared_ptr<modules::Module> target = weak.lock();
        if (!target) return;
        velto::Value::Object payload;
        payload.set("name", name);
        // An event without data is sent with an empty object, never null.
        payload.set("data", data.isNull() ? velto::Value::object() : data);
        target->sendEvent(domain, velto::Value(std::move(payload)));
      },
      domain);
}

modules::ModuleDefinition CallTableModule::tableDefinition() {
  modules::ModuleDefinition d;
  d.name(table_->moduleName());
  if (hasEvents_) {
    d.events({table_->domain()});
    // Forwarding starts when an instance is created, so each new instance, after a reload for
    // example, takes over the domain's events.
    d.onCreate([this] { table_->forwardEvents(shared_from_this()); });
  }
  table_->addFunction(d);
  return d;
}

modules::ModuleDefinition CallTableModule::definition() { return tableDefinition(); }

}  // namespace pages
