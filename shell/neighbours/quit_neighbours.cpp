#include "shell/neighbours/quit_neighbours.h"

#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "base/uuid.h"
#include "platform/foundation/dispatch.h"

namespace AppUpdater {
bool started() { return false; }
void dropOffChannelStagedUpdateBeforeQuit(std::function<void()> then) {
  if (then) dispatch::Queue::main().async(std::move(then));
}
}  // namespace AppUpdater

namespace MenuState {
State& current() {
  static State state;
  return state;
}
}  // namespace MenuState

namespace WindowFrameReports {
void flush() {}
}

namespace HoverLossQuitCommit {
std::optional<std::pair<std::string, std::string>> prepare(const std::string& held, int64_t seconds) {
  auto parsed = velto::parseJSON(held, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  velto::Value record = *parsed;
  std::string id;
  if (const velto::Value* uuid = record.asObject().find("uuid"); uuid && uuid->isString()) id = uuid->asString();
  bool plain = !id.empty();
  for (char c : id) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
  if (!plain) id = velto::uuid::forName();
  if (seconds >= 0) {
    velto::Value& properties = record.asObject()["properties"];
    if (!properties.isObject()) properties = velto::Value::object();
    properties.asObject().set("lost_seconds", velto::Value(std::min<int64_t>(seconds, 86400)));
  }
  std::string text = velto::JSONText(record);
  if (text == "null") return std::nullopt;
  return std::make_pair(id, text);
}
}  // namespace HoverLossQuitCommit
