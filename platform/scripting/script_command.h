// Our stand-in for the system's scripting support, which Linux has no client for: a scripting
// command that the object model handles (its evaluated arguments, an error number and message,
// and suspension until an answer comes), the make command's class, properties and location, and
// the object specifiers that name windows, tabs and profiles in answers. A test plays the
// scripting client: it runs a command against an object and waits for its result.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/value.h"

namespace scripting {

// A unique-ID specifier: the object of `key` with `uniqueID` in its container (none: the
// application).
struct ObjectSpecifier {
  std::shared_ptr<const ObjectSpecifier> container;
  std::string key;
  std::string uniqueID;
  bool operator==(const ObjectSpecifier& other) const;
};

// What a command answers: nothing, a text, or an object.
using ScriptResult = std::variant<std::monostate, std::string, ObjectSpecifier>;

class ScriptCommand {
 public:
  explicit ScriptCommand(velto::Value::Object arguments = {}) : arguments_(std::move(arguments)) {}
  virtual ~ScriptCommand() = default;

  // The command being executed on this thread, while its handler runs.
  static ScriptCommand* current();

  const velto::Value::Object& evaluatedArguments() const { return arguments_; }
  void setScriptError(int number, std::string message);
  // Frees the thread: the command ends when resumed.
  void suspendExecution();
  void resumeExecution(ScriptResult result);

  // The client's side: runs `handler` with this as the current command; the command ends when the
  // handler returns, or, when it suspended, at its resumption. `done` hears the end once.
  void execute(const std::function<ScriptResult()>& handler, std::function<void(ScriptCommand&)> done);

  bool finished() const { return finished_; }
  bool suspended() const { return suspended_; }
  int errorNumber() const { return errorNumber_; }
  const std::string& errorString() const { return errorString_; }
  const ScriptResult& result() const { return result_; }

 private:
  void finish(ScriptResult result);

  velto::Value::Object arguments_;
  bool suspended_ = false;
  bool finished_ = false;
  int errorNumber_ = 0;
  std::string errorString_;
  ScriptResult result_;
  std::function<void(ScriptCommand&)> done_;
};

// Where a made object goes: the container object's class and id, and the index it is inserted at.
struct InsertionLocation {
  std::string containerClass;
  std::string containerID;
  int64_t insertionIndex = -1;
};

class CreateCommand : public ScriptCommand {
 public:
  CreateCommand(std::string className, velto::Value::Object properties, std::optional<InsertionLocation> location)
      : className_(std::move(className)), properties_(std::move(properties)), location_(std::move(location)) {}
  const std::string& createdClassName() const { return className_; }
  const velto::Value::Object& resolvedKeyDictionary() const { return properties_; }
  const std::optional<InsertionLocation>& location() const { return location_; }

 private:
  std::string className_;
  velto::Value::Object properties_;
  std::optional<InsertionLocation> location_;
};

}  // namespace scripting
