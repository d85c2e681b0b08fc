/*
 * Implements the non-template parts of ModuleDefinition: builders that append names, constants,
 * events, hooks and functions and return the definition for chaining, the lookups the runtime
 * reads, and the shared default queue. settleFromThrow turns whatever an asynchronous call throws
 * into a rejection. An Exception keeps its own code, an ArgumentError becomes kInvalidArgument,
 * and anything else becomes kUnexpected.
 */
#include "platform/modules/module_definition.h"

#include <stdexcept>

namespace modules {

dispatch::Queue defaultQueue() {
  // As a function-local static, the queue is made once on first use, and every caller gets that
  // same serial queue.
  static const dispatch::Queue queue = dispatch::Queue::serial("modules.default");
  return queue;
}

namespace detail {

void settleFromThrow(const Promise& promise, const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    promise.reject(e);
  } catch (const ArgumentError& e) {
    // index counts from zero but the message counts from one, so a bad first argument reads
    // "argument 1 ...".
    promise.reject(kInvalidArgument, "argument " + std::to_string(e.index + 1) + " " + e.why);
  } catch (const std::exception& e) {
    promise.reject(kUnexpected, e.what());
  } catch (...) {
    promise.reject(kUnexpected, "the function failed");
  }
}

}  // namespace detail

ModuleDefinition& ModuleDefinition::name(std::string moduleName) {
  name_ = std::move(moduleName);
  return *this;
}

ModuleDefinition& ModuleDefinition::constant(std::string key, Value value) {
  constants_.set(std::move(key), std::move(value));
  return *this;
}

ModuleDefinition& ModuleDefinition::constants(Value::Object values) {
  for (auto& [key, value] : values) constants_.set(key, value);
  return *this;
}

ModuleDefinition& ModuleDefinition::events(std::vector<std::string> names) {
  for (auto& n : names) events_.push_back(std::move(n));
  return *this;
}

ModuleDefinition& ModuleDefinition::onCreate(Hook hook) {
  onCreate_.push_back(std::move(hook));
  return *this;
}

ModuleDefinition& ModuleDefinition::onDestroy(Hook hook) {
  onDestroy_.push_back(std::move(hook));
  return *this;
}

ModuleDefinition& ModuleDefinition::onStartObserving(EventHook hook) {
  onStart_.push_back({std::nullopt, std::move(hook)});
  return *this;
}

ModuleDefinition& ModuleDefinition::onStartObserving(std::string event, Hook hook) {
  // The one-event form is wrapped in an EventHook that ignores the name, so both forms share one
  // list and one dispatch loop.
  onStart_.push_back({std::move(event), [hook = std::move(hook)](const std::string&) { hook(); }});
  return *this;
}

ModuleDefinition& ModuleDefinition::onStopObserving(EventHook hook) {
  onStop_.push_back({std::nullopt, std::move(hook)});
  return *this;
}

ModuleDefinition& ModuleDefinition::onStopObserving(std::string event, Hook hook) {
  onStop_.push_back({std::move(event), [hook = std::move(hook)](const std::string&) { hook(); }});
  return *this;
}

const FunctionDefinition* ModuleDefinition::findFunction(std::string_view functionName) const {
  for (const auto& f : functions_) {
    // The search runs in declaration order, and add refuses duplicates, so the first match is the
    // only one.
    if (f.name == functionName) return &f;
  }
  return nullptr;
}

void ModuleDefinition::startObserving(const std::string& event) const {
  for (const auto& o : onStart_) {
    // An observer without an event matches every event, and hooks run in the order they were
    // added.
    if (!o.event || *o.event == event) o.hook(event);
  }
}

void ModuleDefinition::stopObserving(const std::string& event) const {
  for (const auto& o : onStop_) {
    if (!o.event || *o.event == event) o.hook(event);
  }
}

ModuleDefinition& ModuleDefinition::add(FunctionDefinition def) {
  // A name used twice is a fault of the module's code, not something the UI can cause.
  if (findFunction(def.name)) throw std::logic_error("function '" + def.name + "' is defined twice");
  functions_.push_back(std::move(def));
  return *this;
}

}  // namespace modules
