/*
 * Carries messages between a plug-in run and its page views in both directions. fromPage checks a
 * page's message body and wraps it as a newline-ended plug-in line. answer reads a plug-in line;
 * for "page.post" it lets toPage check the params, hands the post to the caller's `post` callback,
 * and returns a reply line. PluginPageOutbox keeps one box per bound view. post queues a message
 * to all of its targets or to none. take hands messages out in order, with at most kMaxInFlight of
 * them unconfirmed, and delivered frees one slot. Every line these write uses sorted keys and ends
 * in "\n".
 */
#include "plugins/runtime/plugin_page_messages.h"

#include "base/json.h"
#include "base/utf8.h"

namespace plugins {

namespace {

constexpr const char* kOverloadedSentence =
    "The page has too many messages waiting; send more once it has caught up.";

// Builds {"error":{"code","message"},"id"} with sorted keys. The id is left out when the line had
// none; for example {"method":"page.post","params":{}} gets
// {"error":{"code":"bad_request","message":"page.post needs a message"}}.
std::string errorReply(const velto::Value* id, const std::string& code, const std::string& message) {
  velto::Value::Object reply;
  velto::Value::Object error;
  error.set("code", code);
  error.set("message", message);
  reply.set("error", velto::Value(std::move(error)));
  if (id) reply.set("id", *id);
  return velto::JSONText(velto::Value(std::move(reply)), {.sortedKeys = true}) + "\n";
}

}  // namespace

namespace PluginPageMessages {

std::optional<std::string> fromPage(const velto::Value& body, const std::string& view) {
  // The size is checked on the raw text before parsing: more than 65536 bytes is refused.
  if (!body.isString() || body.asString().size() > kPageMessageLimit) return std::nullopt;
  // This uses the Fragment top-level mode, not the ObjectOrArray mode used for plug-in lines in
  // answer.
  auto parsed = velto::parseJSON(body.asString(), velto::JSONTop::Fragment);
  if (!parsed) return std::nullopt;
  velto::Value::Object line;
  line.set("pageMessage", std::move(*parsed));
  line.set("view", view);
  // Sorted keys make the line stable. For example, {"b":2,"a":1} from view b1 becomes
  // {"pageMessage":{"a":1,"b":2},"view":"b1"}.
  return velto::JSONText(velto::Value(std::move(line)), {.sortedKeys = true}) + "\n";
}

std::variant<PagePost, std::string> toPage(const velto::Value::Object& params) {
  const velto::Value* view = params.find("view");
  // The view may be left out. When present it must be a string; a number such as 3 is refused.
  if (view && !view->isString()) return std::string("view must be the id a page message came with");
  const velto::Value* message = params.find("message");
  if (!message) return std::string("page.post needs a message");
  std::string json = velto::JSONText(*message);
  // The writer answers "null" for what it can't write; a message that is null itself is fine.
  if (json == "null" && !message->isNull()) return std::string("the message must be JSON");
  // The limit is on the written text, quotes included. A string of 262142 characters writes as
  // exactly 262144 bytes and passes; one more character fails.
  if (json.size() > kPostLimit) return std::string("a message to a page can be at most 256 KB");
  // With no view, the post is meant for every view bound to the run.
  return PagePost{view ? std::optional<std::string>(view->asString()) : std::nullopt, std::move(json)};
}

std::optional<std::string> answer(std::string_view line, bool hasPage,
                                  const std::function<std::optional<std::string>(const PagePost&)>& post) {
  // An array parses but is not an object, so ["page.post"] gets no answer here.
  auto parsed = velto::parseJSON(line, velto::JSONTop::ObjectOrArray);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const velto::Value* method = parsed->find("method");
  // Any other method, or a line with no method, is not answered here.
  if (!method || !method->isString() || method->asString() != "page.post") return std::nullopt;
  const velto::Value* id = parsed->find("id");
  // hasPage is checked before the params, so a plug-in without a page is refused even when its
  // params are bad.
  if (!hasPage) return errorReply(id, "refused", "This plugin has no page.");
  const velto::Value* params = parsed->find("params");
  // Missing or non-object params are read as an empty object, which gives the "needs a message"
  // refusal.
  auto read = toPage(params && params->isObject() ? params->asObject() : velto::Value::Object{});
  if (auto* refusal = std::get_if<std::string>(&read)) return errorReply(id, "bad_request", *refusal);
  // A code from `post` means nothing was queued. "unbound" gets its own sentence; any other code
  // gets the overloaded sentence.
  if (auto code = post(std::get<PagePost>(read))) {
    if (*code == kUnbound) return errorReply(id, *code, "No page view is bound under that view id.");
    return errorReply(id, *code, kOverloadedSentence);
  }
  // Success is {"id":...,"result":{"ok":true}}, with the id left out when the line had none.
  velto::Value::Object reply;
  if (id) reply.set("id", *id);
  reply.set("result", velto::Value(velto::Value::Object{{"ok", true}}));
  return velto::JSONText(velto::Value(std::move(reply)), {.sortedKeys = true}) + "\n";
}

}  // namespace PluginPageMessages

std::variant<std::vector<PageBinding>, std::string> PluginPageOutbox::post(const std::string& plugin,
                                                                           const std::string& approved, int64_t run,
                                                                           const std::optional<std::string>& view,
                                                                           const std::string& json) {
  // A target must match plugin, approved and run, and the view too when one is named. No view of
  // another run is ever a target.
  std::vector<PageBinding> targets;
  for (const auto& [binding, box] : boxes_)
    if (binding.plugin == plugin && binding.approved == approved && binding.run == run &&
        (!view || binding.view == *view))
      targets.push_back(binding);
  // A post to one named view that isn't bound would be lost unseen.
  if (view && targets.empty()) return std::string(PluginPageMessages::kUnbound);
  // The first pass only checks, and the second pass queues, so a post lands everywhere or nowhere.
  // A box is full at 64 waiting messages, or when the new text would go past 1048576 bytes; for
  // example, a box at 1048570 bytes refuses a 7-byte message.
  for (const PageBinding& t : targets) {
    const Box& box = boxes_.at(t);
    if (box.pending.size() >= kMaxPending || box.bytes + json.size() > kMaxBytes)
      return std::string(PluginPageMessages::kOverloaded);
  }
  for (const PageBinding& t : targets) {
    Box& box = boxes_.at(t);
    box.pending.push_back(json);
    box.bytes += json.size();
  }
  return targets;
}

std::optional<std::string> PluginPageOutbox::take(const PageBinding& binding) {
  auto it = boxes_.find(binding);
  // Nothing is handed out when the view is unbound, when 4 messages are already unconfirmed, or
  // when nothing is waiting.
  if (it == boxes_.end() || it->second.inFlight >= kMaxInFlight || it->second.pending.empty()) return std::nullopt;
  Box& box = it->second;
  std::string text = std::move(box.pending.front());
  box.pending.erase(box.pending.begin());
  // Bytes are freed when a message is taken, so the byte limit counts only messages still waiting,
  // not those in flight.
  box.bytes -= text.size();
  box.inFlight++;
  return text;
}

void PluginPageOutbox::delivered(const PageBinding& binding) {
  auto it = boxes_.find(binding);
  // Unknown bindings and boxes with nothing in flight are ignored, so an extra call cannot push
  // the count below zero.
  if (it != boxes_.end() && it->second.inFlight > 0) it->second.inFlight--;
}

}  // namespace plugins
