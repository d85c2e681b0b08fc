/*
 * Checks the messages that page scripts post to the native side. A table keyed by kind gives each
 * kind a rule: whether only the main frame may send it, and a reader. The reader either refuses
 * the data or turns it into a bounded value: texts cut to fixed limits, only finite numbers kept,
 * missing flags turned into false. check looks up the rule, checks the frame id and the main-frame
 * limit, runs the reader and wraps its value in Checked; kinds lists the table's kinds.
 */
#include "webkit/webkit_page_messages.h"

#include <cmath>
#include <functional>
#include <map>

#include "host/page_view/web_view_helpers.h"

namespace WebKitPageMessages {
namespace {

using velto::Value;
using velto_web_view::CutText;
using velto_web_view::Finite;
using velto_web_view::Text;

using Reader = std::function<std::optional<Value>(const Value& data)>;

// topOnly refuses the kind from any frame but the main one; read normalises the data or answers
// nullopt to refuse the message.
struct Rule {
  bool topOnly;
  Reader read;
};

// Builds a record of only the given keys, each true just when the data holds it as Boolean true;
// non-record data is refused. For example, {playing: 1} gives {playing: false, muted: false}.
std::optional<Value> flags(const Value& data, std::initializer_list<const char*> keys) {
  if (!data.isObject()) return std::nullopt;
  Value::Object out;
  for (const char* key : keys) {
    const Value* v = data.find(key);
    out.set(key, v && v->isBool() && v->asBool());
  }
  return Value(std::move(out));
}

// A prefix test on the scheme: http: and https:, plus data: only when dataToo; the scheme must be
// lowercase to match.
bool webURL(const std::string& url, bool dataToo) {
  auto starts = [&url](const char* prefix) { return url.rfind(prefix, 0) == 0; };
  return starts("http:") || starts("https:") || (dataToo && starts("data:"));
}

// A null value passes through as null; anything else is handed to read.
std::optional<Value> nullOr(const Value& data, const Reader& read) {
  if (data.isNull()) return Value();
  return read(data);
}

// Needs x, y, width and height all as finite numbers; one missing or non-finite value refuses the
// whole rect.
std::optional<Value> rect(const Value& data) {
  if (!data.isObject()) return std::nullopt;
  Value::Object out;
  for (const char* key : {"x", "y", "width", "height"}) {
    auto n = Finite(data, key);
    if (!n) return std::nullopt;
    out.set(key, *n);
  }
  return Value(std::move(out));
}

std::optional<Value> nowPlaying(const Value& data) {
  if (!data.isObject()) return std::nullopt;
  Value::Object out;
  // Missing titles, artists and albums become empty strings, so every accepted record has them.
  for (const char* key : {"title", "artist", "album"}) out.set(key, Text(data, key, kMediaText).value_or(""));
  auto artwork = Text(data, "artwork", kURLLength);
  // Artwork is kept only as an http, https or data URL within kURLLength; anything else becomes
  // null.
  out.set("artwork", artwork && webURL(*artwork, true) ? Value(*artwork) : Value());
  auto state = Text(data, "playbackState", 16).value_or("");
  // Any state but "playing" or "paused" reads as "paused".
  out.set("playbackState", state == "playing" || state == "paused" ? state : std::string("paused"));
  for (const char* key : {"position", "duration", "playbackRate", "timestamp"}) {
    auto n = Finite(data, key);
    // Missing or non-finite numbers become null rather than refusing the record.
    out.set(key, n ? Value(*n) : Value());
  }
  for (const char* key : {"hasVideo", "controllable", "loop"}) {
    const Value* v = data.find(key);
    out.set(key, v && v->isBool() && v->asBool());
  }
  Value::Array actions;
  if (const Value* list = data.find("actions"); list && list->isArray()) {
    for (const Value& action : list->asArray()) {
      // At most kMediaActions strings of up to 32 bytes are kept; other entries are skipped, not
      // refused.
      if (actions.size() >= kMediaActions) break;
      if (action.isString() && action.asString().size() <= 32) actions.push_back(action);
    }
  }
  out.set("actions", Value(std::move(actions)));
  return Value(std::move(out));
}

// Accepts only "#" followed by six uppercase hex digits: "#1A2B3C" passes, while "#1a2b3c" and
// "#FFF" don't.
bool themeColor(const std::string& color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i)
    if (!((color[i] >= '0' && color[i] <= '9') || (color[i] >= 'A' && color[i] <= 'F'))) return false;
  return true;
}

const std::map<std::string, Rule>& rules() {
  // Built once and never destroyed, so the table stays usable during static teardown; std::map
  // keeps the kinds sorted by name.
  static const auto* table = new std::map<std::string, Rule>{
      {"media", {false, [](const Value& d) { return flags(d, {"playing", "muted"}); }}},
      // Anything but a record means the frame stopped.
      {"nowPlaying", {false, [](const Value& d) { return d.isObject() ? nowPlaying(d) : std::optional<Value>(Value()); }}},
      {"mediaFault",
       {false,
        [](const Value& d) -> std::optional<Value> {
          // The reason must be a non-empty string of at most kFaultReason bytes, or the fault is
          // refused.
          const Value* reason = d.isObject() ? d.find("reason") : nullptr;
          if (!reason || !reason->isString() || reason->asString().empty() || reason->asString().size() > kFaultReason)
            return std::nullopt;
          return Value(Value::Object{{"reason", *reason}});
        }}},
      // The tab reads the badge itself: a finite count (cut there) or a Boolean flag.
      {"appBadge",
       {true,
        [](const Value& d) -> std::optional<Value> {
          // Any record passes. count is kept only when it is a finite number and flag only when it
          // is a Boolean, so an empty record passes with neither.
          if (!d.isObject()) return std::nullopt;
          Value::Object out;
          if (const Value* count = d.find("count"); count && count->isNumber() && std::isfinite(count->asDouble()))
            out.set("count", *count);
          if (const Value* flag = d.find("flag"); flag && flag->isBool()) out.set("flag", *flag);
          return Value(std::move(out));
        }}},
      {"pip", {false, [](const Value& d) { return flags(d, {"active"}); }}},
      {"status",
       {false,
        [](const Value& d) -> std::optional<Value> {
          // A page script may post the link's text alone.
          if (d.isString()) return Value(CutText(d.asString(), kStatusText));
          // Otherwise a text field is required, and y and height are added only when finite.
          auto text = Text(d, "text", kStatusText);
          if (!text) return std::nullopt;
          Value::Object out{{"text", *text}};
          if (auto y = Finite(d, "y")) out.set("y", *y);
          if (auto height = Finite(d, "height")) out.set("height", *height);
          return Value(std::move(out));
        }}},
      {"icons",
       {true,
        [](const Value& d) -> std::optional<Value> {
          const Value* urls = d.isObject() ? d.find("urls") : nullptr;
          if (!urls || !urls->isArray()) return std::nullopt;
          Value::Array kept;
          for (const Value& url : urls->asArray()) {
            // Keeps up to kIconURLs entries, each a string within kURLLength with an http, https
            // or data scheme; other entries are skipped.
            if (kept.size() >= kIconURLs) break;
            if (url.isString() && url.asString().size() <= kURLLength && webURL(url.asString(), true)) kept.push_back(url);
          }
          const Value* changed = d.find("changed");
          return Value(Value::Object{{"urls", Value(std::move(kept))}, {"changed", changed && changed->isBool() && changed->asBool()}});
        }}},
      {"theme",
       {true,
        [](const Value& d) -> std::optional<Value> {
          // Non-record data isn't refused here but answers null. A bad colour or an unknown source
          // becomes null in its own field.
          if (!d.isObject()) return Value();
          auto color = Text(d, "color", 8);
          auto source = Text(d, "source", 16);
          bool knownSource = source && (*source == "meta" || *source == "header" || *source == "background");
          return Value(Value::Object{{"color", color && themeColor(*color) ? Value(*color) : Value()},
                                     {"source", knownSource ? Value(*source) : Value()}});
        }}},
      {"scroll",
       {true,
        [](const Value& d) -> std::optional<Value> {
          // Only "down", "up" and "top" pass.
          auto state = Text(d, "state", 8);
          if (!state || (*state != "down" && *state != "up" && *state != "top")) return std::nullopt;
          return Value(Value::Object{{"state", *state}});
        }}},
      {"selection",
       {false,
        [](const Value& d) {
          return nullOr(d, [](const Value& d) -> std::optional<Value> {
            auto text = Text(d, "text", kSelectionText);
            // A null value clears the selection; otherwise both the text and a complete rect are
            // needed.
            auto box = d.find("rect") ? rect(*d.find("rect")) : std::nullopt;
            if (!text || !box) return std::nullopt;
            return Value(Value::Object{{"text", *text}, {"rect", *box}});
          });
        }}},
      {"linkDrop",
       {true,
        [](const Value& d) -> std::optional<Value> {
          // Asks Text for one byte more than kURLLength so the size check here decides. Only http
          // and https links pass; data URLs don't.
          auto url = Text(d, "url", kURLLength + 1);
          if (!url || url->size() > kURLLength || !webURL(*url, false)) return std::nullopt;
          return Value(Value::Object{{"url", *url}});
        }}},
      {"fieldProviderHello", {false, [](const Value&) -> std::optional<Value> { return Value(); }}},
      {"fieldFocus",
       {false,
        [](const Value& d) -> std::optional<Value> {
          // generation and seq are required finite numbers; field and query are added only when
          // they can be read.
          auto generation = Finite(d, "generation");
          auto seq = Finite(d, "seq");
          if (!generation || !seq) return std::nullopt;
          Value::Object out{{"generation", *generation}, {"seq", *seq}};
          if (auto field = Text(d, "field", kFieldText)) out.set("field", *field);
          if (auto query = Text(d, "query", kFieldText)) out.set("query", *query);
          return Value(std::move(out));
        }}},
      {"fieldProviderHint",
       {false,
        [](const Value& d) -> std::optional<Value> {
          // Any state text within kHintState passes; its value isn't checked.
          auto state = Text(d, "state", kHintState);
          if (!state) return std::nullopt;
          return Value(Value::Object{{"state", *state}});
        }}},
      {"fieldProvider",
       {false,
        [](const Value& d) -> std::optional<Value> {
          auto field = Text(d, "field", kFieldText);
          auto generation = Finite(d, "generation");
          if (!field || !generation) return std::nullopt;
          return Value(Value::Object{{"field", *field}, {"generation", *generation}});
        }}},
      {"verificationCode",
       {false,
        [](const Value& d) -> std::optional<Value> {
          // As with linkDrop, one byte more is read so that a URL longer than kVerificationURL is
          // refused here; generation is required too.
          auto url = Text(d, "url", kVerificationURL + 1);
          auto generation = Finite(d, "generation");
          if (!url || url->size() > kVerificationURL || !generation) return std::nullopt;
          return Value(Value::Object{{"generation", *generation}, {"url", *url}});
        }}},
      {"loginField",
       {true,
        [](const Value& d) -> std::optional<Value> {
          // Only event is required. A missing origin or value becomes an empty string, password
          // becomes false and missing coordinates become 0.
          auto event = Text(d, "event", 16);
          if (!event || !d.isObject()) return std::nullopt;
          Value::Object out{{"event", *event},
                            {"origin", Text(d, "origin", kURLLength).value_or("")},
                            {"password", d.find("password") && d.find("password")->isBool() && d.find("password")->asBool()},
                            {"value", Text(d, "value", kLoginValue).value_or("")}};
          for (const char* key : {"x", "y", "width", "height"}) out.set(key, Finite(d, key).value_or(0));
          return Value(std::move(out));
        }}},
      {"loginSubmit",
       {true,
        [](const Value& d) -> std::optional<Value> {
          // Every text defaults to an empty string. The field record gets name, id and
          // autocomplete only when field is itself a record.
          if (!d.isObject()) return std::nullopt;
          Value::Object field;
          if (const Value* f = d.find("field"); f && f->isObject())
            for (const char* key : {"name", "id", "autocomplete"}) field.set(key, Text(*f, key, kFieldText).value_or(""));
          return Value(Value::Object{{"username", Text(d, "username", kFieldText).value_or("")},
                                     {"password", Text(d, "password", kFieldText).value_or("")},
                                     {"origin", Text(d, "origin", kURLLength).value_or("")},
                                     {"field", Value(std::move(field))}});
        }}},
      {"notification",
       {false,
        [](const Value& d) -> std::optional<Value> {
          if (!d.isObject()) return std::nullopt;
          // The notification bridge's fields: each text cut to its limit, other kinds dropped.
          Value::Object out;
          for (const auto& [key, value] : d.asObject()) {
            // Stops at 32 kept fields or at the first key longer than 64 bytes. Strings are cut to
            // kNotificationText, Booleans and finite numbers are kept, and other values such as
            // records, arrays and null are dropped.
            if (out.size() >= 32 || key.size() > 64) break;
            if (value.isString()) out.set(key, CutText(value.asString(), kNotificationText));
            else if (value.isBool()) out.set(key, value);
            else if (value.isNumber() && std::isfinite(value.asDouble())) out.set(key, value);
          }
          return Value(std::move(out));
        }}},
  };
  return *table;
}

// A frame id is at most kFrameIdLength characters, each passing std::isalnum; the empty string
// passes.
bool frameId(const std::string& frame) {
  if (frame.size() > kFrameIdLength) return false;
  for (unsigned char c : frame)
    if (!std::isalnum(c)) return false;
  return true;
}

}  // namespace

// Refuses unknown kinds and bad frame ids, then main-frame-only kinds from subframes, before any
// reader runs. For example, "scroll" from a subframe is refused even with valid data, while
// "status" is read from any frame.
std::optional<Checked> check(const std::string& kind, const Value& data, const std::string& frame, bool mainFrame) {
  auto it = rules().find(kind);
  if (it == rules().end() || !frameId(frame)) return std::nullopt;
  if (it->second.topOnly && !mainFrame) return std::nullopt;
  auto read = it->second.read(data);
  // A reader's nullopt refuses the message, while a null Value is an accepted answer.
  if (!read) return std::nullopt;
  return Checked{std::move(*read)};
}

const std::vector<std::string>& kinds() {
  // Built once from the rule table, in its sorted key order.
  static const auto* list = [] {
    auto* names = new std::vector<std::string>();
    for (const auto& [name, rule] : rules()) names->push_back(name);
    return names;
  }();
  return *list;
}

}  // namespace WebKitPageMessages
