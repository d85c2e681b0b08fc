/*
 * Finds functions in a module declaration and implements the non-template half of
 * DeclaredDefinition, which keeps a modules::ModuleDefinition in step with a Declaration. The
 * constructor writes the name and events at once. constant() and implement() check each name
 * against the declaration and record the ones they supply. finish(), called last, compares those
 * records with the declaration. Every mismatch goes through detail::refuse and throws
 * std::logic_error.
 */
#include "shell/declaration.h"

#include <algorithm>

namespace shell {

// Linear search: when two functions share a name the first one wins, and nullptr means the
// function is undeclared.
const FunctionDeclaration* Declaration::find(std::string_view function) const {
  for (const auto& f : functions)
    if (f.name == function) return &f;
  return nullptr;
}

bool Declaration::usesModuleQueue() const {
  return std::any_of(functions.begin(), functions.end(),
                     [](const FunctionDeclaration& f) { return f.queue == QueuePlace::moduleQueue; });
}

namespace detail {

void refuse(const std::string& module, const std::string& function, const std::string& why) {
  // For module VeltoApp, function share and why "missing", the message is "VeltoApp.share: missing
  // from the declaration".
  throw std::logic_error(module + "." + function + ": " + why + " from the declaration");
}

}  // namespace detail

DeclaredDefinition::DeclaredDefinition(const Declaration& declaration, modules::ModuleDefinition& definition)
    : declaration_(declaration), definition_(definition) {
  definition_.name(declaration.moduleName);
  // With no events declared, the definition's events are left untouched.
  if (!declaration.events.empty()) definition_.events(declaration.events);
}

DeclaredDefinition& DeclaredDefinition::constant(const std::string& name, velto::Value value) {
  auto it = std::find_if(declaration_.constants.begin(), declaration_.constants.end(),
                         [&](const ConstantDeclaration& c) { return c.name == name; });
  // refuse never returns, so an undeclared name reaches neither the definition nor constants_.
  if (it == declaration_.constants.end()) detail::refuse(declaration_.moduleName, name, "an undeclared constant");
  definition_.constant(name, std::move(value));
  constants_.push_back(name);
  return *this;
}

DeclaredDefinition& DeclaredDefinition::moduleQueue(dispatch::Queue queue) {
  moduleQueue_ = std::move(queue);
  return *this;
}

const FunctionDeclaration& DeclaredDefinition::lookUp(const std::string& function) const {
  const FunctionDeclaration* declared = declaration_.find(function);
  if (!declared) detail::refuse(declaration_.moduleName, function, "an undeclared function");
  return *declared;
}

// defaultQueue and none give no queue, which makes implement call asyncFunction without one.
std::optional<dispatch::Queue> DeclaredDefinition::queueOf(const FunctionDeclaration& declared) const {
  switch (declared.queue) {
    case QueuePlace::main: return dispatch::Queue::main();
    case QueuePlace::utility: return dispatch::Queue::global(dispatch::QoS::utility);
    case QueuePlace::userInitiated: return dispatch::Queue::global(dispatch::QoS::userInitiated);
    case QueuePlace::moduleQueue:
      // moduleQueue() must have been called before implementing a function declared on the module
      // queue.
      if (!moduleQueue_) detail::refuse(declaration_.moduleName, declared.name, "no module queue was given");
      return moduleQueue_;
    case QueuePlace::defaultQueue:
    case QueuePlace::none: return std::nullopt;
  }
  return std::nullopt;
}

// Reports only the first gap, with functions checked before constants and each checked in
// declaration order.
void DeclaredDefinition::finish() const {
  for (const auto& f : declaration_.functions) {
    if (std::find(supplied_.begin(), supplied_.end(), f.name) == supplied_.end())
      detail::refuse(declaration_.moduleName, f.name, "missing");
  }
  for (const auto& c : declaration_.constants) {
    if (std::find(constants_.begin(), constants_.end(), c.name) == constants_.end())
      detail::refuse(declaration_.moduleName, c.name, "a missing constant");
  }
}

}  // namespace shell
