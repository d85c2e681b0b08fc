/*
 * Each command goes out with a fresh "as-N" id. The current script command is suspended and a
 * ReplyHandler is stored under that id. A 20 s timer later calls reply with an error. reply
 * removes the pending entry before run completes the command, so whichever of answer or timeout
 * arrives first wins. setState stores the raw dictionary. state() parses it lazily once per push,
 * returns a copy, and throttles a "reading" notice to the UI.
 */
#include "shell/control/shell_scripting.h"
#include "shell/control/shell_scripting_testing.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "shell/control/script_profile.h"
#include "shell/control/script_window.h"
#include "shell/windows/window_manager.h"
#include "shell/shell_events.h"

namespace ShellScripting {
namespace {

using scripting::ScriptCommand;
using scripting::ScriptResult;

constexpr auto kReplyTime = std::chrono::seconds(20);
constexpr auto kReadingNoticeEvery = std::chrono::seconds(10);
// The error number for every failure except the JavaScript refusal, which uses 12.
constexpr int kGenericError = -10000;

// sent is the raw pushed dictionary. read caches its parse and is cleared on each push. toldOfRead
// is when the last reading notice was scheduled.
struct Snapshot {
  std::mutex lock;
  velto::Value::Object sent;
  std::optional<control::ScriptState> read;
  std::optional<foundation::Clock::TimePoint> toldOfRead;
};

Snapshot& snapshot() {
  // Never deleted, so it stays usable during static destruction.
  static Snapshot* s = new Snapshot;
  return *s;
}

// command may be null when perform runs outside a script command. done makes a second run for the
// same handler a no-op.
struct ReplyHandler {
  bool done = false;
  ScriptCommand* command = nullptr;
  Transform transform;
};

// Main thread only.
int64_t gCounter = 0;
// Keyed by the "as-N" id. Entries leave the table before their handler runs.
std::map<std::string, std::shared_ptr<ReplyHandler>>& pending() {
  static auto* table = new std::map<std::string, std::shared_ptr<ReplyHandler>>;
  return *table;
}

void run(ReplyHandler& handler, const std::optional<velto::Value>& result, const std::optional<std::string>& error) {
  if (handler.done) return;
  handler.done = true;
  // A missing or non-object result becomes an empty object, so lookups and the transform always
  // get an object.
  velto::Value::Object reply = result && result->isObject() ? result->asObject() : velto::Value::Object{};
  ScriptResult out;
  ScriptCommand* command = handler.command;
  const velto::Value* refused = reply.find("refused");
  // Precedence is error, then refusal, then transform. In the first two cases out stays a default
  // ScriptResult and is still resumed with.
  if (error) {
    if (command) command->setScriptError(kGenericError, *error);
  } else if (refused && refused->isString() && refused->asString() == "javaScriptFromAppleEvents") {
    if (command)
      command->setScriptError(12,
                              "Executing JavaScript through AppleScript is turned off. To turn it on, from the menu "
                              "bar, go to View > Developer > Allow JavaScript from Apple Events.");
  } else if (handler.transform) {
    out = handler.transform(reply);
  }
  if (!command) return;
  // Failures while resuming are logged, never propagated to the UI's call.
  try {
    command->resumeExecution(std::move(out));
  } catch (const std::exception& e) {
    velto::log::line("Velto: ", std::string("AppleScript reply failed: ") + e.what());
  }
}

}  // namespace

void perform(velto::Value::Object command, Transform transform) {
  ScriptCommand* current = ScriptCommand::current();
  // Checked before an id is drawn, so the counter doesn't advance and nothing is sent.
  if (!ShellEvents::isAttached(ShellEvents::Channel::scriptCommand)) {
    if (current) current->setScriptError(kGenericError, "Velto isn't ready yet.");
    return;
  }
  // Ids count up across the process: as-1, as-2, and so on.
  std::string id = "as-" + std::to_string(++gCounter);
  if (current) current->suspendExecution();
  auto handler = std::make_shared<ReplyHandler>();
  handler->command = current;
  handler->transform = std::move(transform);
  pending()[id] = handler;
  command.set("id", id);
  ShellEvents::send(ShellEvents::Channel::scriptCommand, command);
  // Captures only the id. If the UI answered first, the id is no longer pending and this is
  // ignored.
  dispatch::Queue::main().after(kReplyTime, [id] { reply(id, std::nullopt, "Velto didn't respond in time."); });
}

void reply(const std::string& id, const std::optional<velto::Value>& result, const std::optional<std::string>& error) {
  auto it = pending().find(id);
  if (it == pending().end()) return;
  auto handler = it->second;
  // Erased before running, so a later timeout or repeated answer for this id finds nothing.
  pending().erase(it);
  run(*handler, result, error);
}

void setState(velto::Value::Object state) {
  Snapshot& s = snapshot();
  std::lock_guard guard(s.lock);
  s.sent = std::move(state);
  // Dropping the cache makes the next state() parse this dictionary.
  s.read.reset();
}

control::ScriptState state() {
  Snapshot& s = snapshot();
  bool tell = false;
  control::ScriptState parsed;
  {
    std::lock_guard guard(s.lock);
    auto now = foundation::Clock::now();
    // Notifies on the first read ever, or once 10 s have passed. With a notice at t=0, a read at 9
    // s stays silent and one at 10 s notifies.
    if (!s.toldOfRead || now - *s.toldOfRead >= kReadingNoticeEvery) {
      s.toldOfRead = now;
      tell = true;
    }
    if (!s.read) s.read = control::ScriptState::parse(s.sent);
    // Copied out under the lock, so callers never hold it.
    parsed = *s.read;
  }
  if (tell) {
    // Sent later on the main queue, outside the lock, and only if a listener is attached then. The
    // fixed id "reading" is never pending, so an answer to it is ignored.
    dispatch::Queue::main().async([] {
      velto::Value::Object notice;
      notice.set("id", "reading");
      notice.set("command", "reading");
      if (ShellEvents::isAttached(ShellEvents::Channel::scriptCommand))
        ShellEvents::send(ShellEvents::Channel::scriptCommand, notice);
    });
  }
  return parsed;
}

std::vector<std::string> frontToBackWindowIds() {
  std::vector<std::string> ids;
  for (const appkit::WindowRef& window : appkit::NSApplication::shared().orderedWindows()) {
    // Native windows without a WindowManager record are left out.
    if (auto record = WindowManager::shared().recordOf(window.get())) ids.push_back(record->id);
  }
  return ids;
}

bool handles(std::string_view key) {
  return key == "appleScriptWindows" || key == "appleScriptProfiles" || key == "version";
}

namespace {
// Only key and uniqueID are written; the container isn't.
velto::Value specifierValue(const scripting::ObjectSpecifier& s) {
  velto::Value::Object o;
  o.set("key", s.key);
  o.set("uniqueID", s.uniqueID);
  return velto::Value(std::move(o));
}
}  // namespace

velto::Value::Array windows() {
  velto::Value::Array out;
  for (const VeltoScriptWindow& w : VeltoScriptWindow::ordered()) out.push_back(specifierValue(w.objectSpecifier()));
  return out;
}

velto::Value::Array profiles() {
  velto::Value::Array out;
  for (const VeltoScriptProfile& p : VeltoScriptProfile::all()) out.push_back(specifierValue(p.objectSpecifier()));
  return out;
}

std::string version() {
  const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
  return v.isString() ? v.asString() : std::string();
}

namespace testing {
// Also clears the notice time, so the next read notifies.
void reset() {
  Snapshot& s = snapshot();
  std::lock_guard guard(s.lock);
  s.sent = {};
  s.read.reset();
  s.toldOfRead.reset();
}
}  // namespace testing

}  // namespace ShellScripting
