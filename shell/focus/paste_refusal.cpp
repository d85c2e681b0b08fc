#include "shell/focus/paste_refusal.h"

#include "host/consent_stamp.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/shell_events.h"

namespace PasteRefusal {

namespace {
struct State {
  bool installed = false;
  uint64_t observer = 0;
  int reported = 0;
  bool reportedResponder = false;
};
State& state() {
  static auto* s = new State();
  return *s;
}
}  // namespace

const std::set<std::string>& pasteActions() {
  static const std::set<std::string> actions{"paste:", "pasteAndMatchStyle:"};
  return actions;
}

bool& reportedResponder() { return state().reportedResponder; }
int reported() { return state().reported; }

void report(FocusHandoff::Refusal reason, const velto::Value::Object& details, const VeltoConsentStamp& stamp) {
  if (!dispatch::Queue::main().isCurrent()) {
    dispatch::Queue::main().async([reason, details, stamp] { report(reason, details, stamp); });
    return;
  }
  if (state().reported >= kMostReports) return;
  ++state().reported;
  velto::Value::Object event = details;
  event.set("type", velto::Value("pasteRefused"));
  event.set("reason", velto::Value(FocusHandoff::rawValue(reason)));
  event.set("gateOpen", velto::Value(FocusHandoff::shared().gatesKeyWindow()));
  // The desktop offers no keyboard layout identifier here, so "layout" is left out.
  ShellEvents::send(ShellEvents::Channel::app, stamp.onto(velto::Value(event)));
}

void install() {
  if (state().installed) return;
  state().installed = true;
  state().observer = foundation::NotificationCenter::defaultCenter().addObserver(
      pasteboardTextMissing, nullptr, [](const foundation::Notification& note) {
        velto::Value::Array types;
        if (note.userInfo.isObject()) {
          const velto::Value* listed = note.userInfo.asObject().find("types");
          if (listed && listed->isArray())
            for (const velto::Value& type : listed->asArray()) {
              if (types.size() == kMostTypes) break;
              if (type.isString()) types.push_back(type);
            }
        }
        velto::Value::Object details{{"types", velto::Value(std::move(types))}};
        report(FocusHandoff::Refusal::noText, details, VeltoConsentStamp::begin());
      });
}

void resetForTesting() {
  if (state().installed) foundation::NotificationCenter::defaultCenter().removeObserver(state().observer);
  state() = State();
}

}  // namespace PasteRefusal
