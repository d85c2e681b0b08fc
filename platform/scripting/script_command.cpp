/*
 * Runs a scripting command's handler while marking it as this thread's current command, and ends
 * the command exactly once: when the handler returns, or, if the handler suspended it, when it is
 * resumed.
 */
#include "platform/scripting/script_command.h"

namespace scripting {
namespace {
thread_local ScriptCommand* gCurrent = nullptr;
}

bool ObjectSpecifier::operator==(const ObjectSpecifier& other) const {
  // Equal only when key and id match at every level of the container chain; a missing container
  // equals only another missing one.
  if (key != other.key || uniqueID != other.uniqueID) return false;
  if (!container || !other.container) return !container && !other.container;
  return *container == *other.container;
}

ScriptCommand* ScriptCommand::current() { return gCurrent; }

void ScriptCommand::setScriptError(int number, std::string message) {
  errorNumber_ = number;
  errorString_ = std::move(message);
}

void ScriptCommand::suspendExecution() {
  if (!finished_) suspended_ = true;
}

void ScriptCommand::resumeExecution(ScriptResult result) {
  if (!suspended_ || finished_) return;
  suspended_ = false;
  finish(std::move(result));
}

void ScriptCommand::execute(const std::function<ScriptResult()>& handler, std::function<void(ScriptCommand&)> done) {
  done_ = std::move(done);
  // Restoring the outer command lets a handler execute another command and still find itself in
  // current() afterwards.
  ScriptCommand* outer = gCurrent;
  gCurrent = this;
  ScriptResult result = handler();
  gCurrent = outer;
  if (!suspended_) finish(std::move(result));
}

void ScriptCommand::finish(ScriptResult result) {
  if (finished_) return;
  finished_ = true;
  result_ = std::move(result);
  if (done_) {
    // Moved out first, so done_ is already empty while the callback runs.
    auto done = std::move(done_);
    done(*this);
  }
}

}  // namespace scripting
