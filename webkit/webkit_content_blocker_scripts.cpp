/*
 * Builds the user scripts the blocker installs and answers the lookups made by its cosmetic
 * script. `make` turns the scriptlet sources into a page-world script and a
 * "VeltoContentBlocker"-world script, and splices a trusted-host gate in at each gate marker.
 * `update` stores the cosmetic index and the user's hiding rules, rebuilds the scripts only when
 * the key changes, and reapplies them to each live attached controller. `apply` swaps out every
 * script this object ever made, recognised by source hash in `mine_`, and keeps other owners'
 * scripts. The injected cosmetic script posts the page's hostnames and entities;
 * `userContentController` answers through `answer`, which looks them up in the index.
 */
#include "webkit/webkit_content_blocker_scripts.h"

#include <functional>

#include "base/json.h"
#include "base/strings.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"

using velto::Value;
using webkit::WKUserScriptInjectionTime;

namespace {

// Marks the place in a scriptlet source where `make` splices in the gate.
constexpr std::string_view kGateComment = "/*velto-content-blocker-gate*/";

// The search resumes after the inserted text, so a replacement that contains `what` is not matched
// again. For example, "a/b" with "/" → "\/" becomes "a\/b", and the next search starts at 3.
std::string replaced(std::string text, std::string_view what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Emits one "blockerCosmeticApplied" count, stamped through `VeltoConsentStamp`.
void countCosmeticApplied() {
  VeltoEvents::emit("webKit.counted",
                    Value(VeltoConsentStamp::begin().onto(Value(Value::Object{{"name", "blockerCosmeticApplied"}}))));
}


// Returns nullopt when the value is absent, is not an array, has more than `limit` items, or has
// any non-string item. An empty array gives an empty vector.
std::optional<std::vector<std::string>> lowerStrings(const Value* value, size_t limit) {
  if (!value || !value->isArray() || value->asArray().size() > limit) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value->asArray()) {
    if (!item.isString()) return std::nullopt;
    out.push_back(velto::strings::lowerASCII(item.asString()));
  }
  return out;
}

}  // namespace

const webkit::ContentWorldRef& WebKitContentBlockerScripts::world() {
  // The function-local static creates the world once, on first use, and every later call returns
  // that same world.
  static const webkit::ContentWorldRef world = webkit::WKContentWorld::world("VeltoContentBlocker");
  return world;
}

std::string WebKitContentBlockerScripts::jsonString(const Value& value) {
  // Every "/" becomes "\/", which JSON and JavaScript read back as "/", so the literal keeps its
  // value. For example, "sec/ret" becomes "sec\/ret".
  std::string text = velto::JSONText(value);
  return replaced(std::move(text), "/", "\\/");
}

std::string WebKitContentBlockerScripts::trustedCheck(const std::vector<std::string>& trusted) {
  // The JavaScript expression takes the host of the outermost ancestor origin when there is one,
  // and otherwise the frame's own URL; on an exception it falls back to `location.hostname`. It is
  // true when the host equals a trusted domain or ends with "." plus one. For example, with
  // `["site.test"]`, "a.site.test" passes, "mysite.test" fails, and an empty host fails.
  return "((t) => { let h = ''; try { const a = location.ancestorOrigins; h = new URL(a && a.length ? "
         "a[a.length - 1] : location.href).hostname; } catch (e) { h = location.hostname; } return !!h && "
         "t.some((d) => h === d || h.endsWith('.' + d)); })(" +
         jsonString(WebKitUserFilters::stringArray(trusted)) + ")";
}

std::string WebKitContentBlockerScripts::cosmeticScript(const std::vector<std::string>& trusted) {
  // The script does nothing without the reply handler, without a host, or on a trusted host. For
  // "a.b.test" it sends hostnames ["a.b.test", "b.test", "test", "*"] and entities ["a.b.*",
  // "a.*", "b.*"], each made by cutting trailing labels. CSS replies become one
  // `display:none!important` style. Procedural replies are parsed and split between
  // `addDeclaratives` and `addProcedurals`, which needs `ProceduralFiltererAPI` to have been
  // defined by the procedural source placed before this script.
  return "(() => {\n"
         "const handler = self.webkit && self.webkit.messageHandlers && self.webkit.messageHandlers[" +
         jsonString(Value("veltoContentBlocker")) +
         "];\n"
         "const host = document.location.hostname;\n"
         "if (!handler || !host || " +
         trustedCheck(trusted) +
         ") return;\n"
         "const hostnames = [host];\n"
         "for (let at = host.indexOf('.'); at !== -1; at = host.indexOf('.', at + 1)) hostnames.push(host.slice(at + 1));\n"
         "hostnames.push('*');\n"
         "const entities = [];\n"
         "for (const name of hostnames) {\n"
         "  if (name === '*') continue;\n"
         "  let rest = name;\n"
         "  for (let cut = rest.lastIndexOf('.'); cut > 0; cut = rest.lastIndexOf('.')) {\n"
         "    rest = rest.slice(0, cut);\n"
         "    entities.push(rest + '.*');\n"
         "  }\n"
         "}\n"
         "const insert = (css) => {\n"
         "  const style = document.createElement('style');\n"
         "  style.textContent = css;\n"
         "  (document.head || document.documentElement).appendChild(style);\n"
         "};\n"
         "self.cssAPI = { insert };\n"
         "handler.postMessage({hostnames, entities}).then((reply) => {\n"
         "  if (!reply) return;\n"
         "  if (Array.isArray(reply.css) && reply.css.length)\n"
         "    insert(reply.css.map((s) => s + '\\n{display:none!important;}').join('\\n'));\n"
         "  const procedural = [];\n"
         "  for (const text of Array.isArray(reply.procedural) ? reply.procedural : []) {\n"
         "    try { procedural.push(JSON.parse(text)); } catch (e) {}\n"
         "  }\n"
         "  if (!procedural.length || typeof self.ProceduralFiltererAPI !== 'function') return;\n"
         "  const filterer = new self.ProceduralFiltererAPI();\n"
         "  const declarative = (p) => p.cssable === true || (!p.tasks && Array.isArray(p.action) && p.action[0] === 'style');\n"
         "  const declaratives = procedural.filter(declarative);\n"
         "  const procedurals = procedural.filter((p) => !declarative(p));\n"
         "  if (declaratives.length) filterer.addDeclaratives(declaratives);\n"
         "  if (procedurals.length) filterer.addProcedurals(procedurals);\n"
         "}, () => {});\n"
         "})();";
}

std::vector<webkit::WKUserScript> WebKitContentBlockerScripts::make(const WebKitScriptletSources& sources,
                                                                    const std::vector<std::string>& trusted,
                                                                    bool cosmetic) {
  // The gate is a call on the global named by `sources.secret`. If that object exists and the host
  // is trusted, the gate empties its `origins`.
  std::string gate = "(function (id) { const g = self[id]; if (g && " + trustedCheck(trusted) +
                     ") g.origins = []; })(" + jsonString(Value(sources.secret)) + ");";
  std::vector<webkit::WKUserScript> out;
  // The page-world script is added only when there is a main source, so `make` returns at most two
  // scripts, page world first.
  if (!sources.main.empty())
    out.push_back({replaced(sources.main, kGateComment, gate), WKUserScriptInjectionTime::atDocumentStart, false,
                   webkit::WKContentWorld::page()});
  std::string isolated = replaced(sources.isolated, kGateComment, gate);
  // The procedural filterer and the cosmetic script are added only when hiding is wanted and the
  // procedural source exists, since the cosmetic script relies on that source.
  if (cosmetic && !sources.procedural.empty()) isolated += "\n" + sources.procedural + "\n" + cosmeticScript(trusted);
  if (!isolated.empty()) out.push_back({isolated, WKUserScriptInjectionTime::atDocumentStart, false, world()});
  return out;
}

void WebKitContentBlockerScripts::update(const std::optional<WebKitScriptletSources>& sources,
                                         WebKitCosmeticIndex newIndex, const WebKitUserFilters& filters,
                                         const std::vector<std::string>& trusted, const std::string& newKey) {
  // The index and the user part are replaced even when the key is unchanged, so lookups see new
  // hiding rules without a script rebuild.
  index = std::move(newIndex);
  user = WebKitCosmeticIndex::Part{filters.hide, filters.unhide, {}};
  if (newKey == key) return;
  key = newKey;
  scripts.clear();
  // Scripts are rebuilt only on a key change. With no sources, `scripts` stays empty, and `apply`
  // then strips the blocker's scripts from every controller. The cosmetic script is wanted when
  // the index has a selector or the user hides something.
  if (sources) scripts = make(*sources, trusted, index.selectorCount() >= 1 || !filters.hide.empty());
  scriptletBytes = 0;
  for (const auto& script : scripts) {
    scriptletBytes += static_cast<int64_t>(script.source.size());
    // Hashes are added and never removed, so `apply` also recognises scripts from earlier keys and
    // takes them out.
    mine_.insert(std::hash<std::string>()(script.source));
  }
  for (auto it = controllers_.begin(); it != controllers_.end();) {
    auto controller = it->second.controller.lock();
    // Controllers that have been destroyed are dropped from the map as they are met.
    if (!controller) {
      it = controllers_.erase(it);
      continue;
    }
    ++it;
    apply(controller);
  }
}

void WebKitContentBlockerScripts::attach(const webkit::UserContentControllerRef& controller) {
  // The sentinel key differs from the keys `update` is given, so the first `apply` installs the
  // scripts. `emplace` leaves an existing entry for the same pointer as it is.
  controllers_.emplace(controller.get(), Installed{controller, std::string("\x01unapplied")});
}

void WebKitContentBlockerScripts::apply(const webkit::UserContentControllerRef& controller) {
  auto& entry = controllers_[controller.get()];
  // A new controller may reuse a destroyed one's address. An entry whose weak pointer no longer
  // leads to `controller` is reset, so the new controller gets the scripts.
  if (entry.controller.lock() != controller) entry = Installed{controller, std::string("\x01unapplied")};
  if (entry.key == key) return;
  // The controller can only drop all its scripts at once. Other owners' scripts are therefore
  // saved, re-added first, and followed by this object's current scripts.
  std::vector<webkit::WKUserScript> kept;
  for (const auto& script : controller->userScripts())
    if (!mine_.count(std::hash<std::string>()(script.source))) kept.push_back(script);
  controller->removeAllUserScripts();
  for (const auto& script : kept) controller->addUserScript(script);
  for (const auto& script : scripts) controller->addUserScript(script);
  entry.key = key;
}

Value WebKitContentBlockerScripts::answer(const Value& body) {
  if (!body.isObject()) return Value();
  // At most 64 hostnames and 256 entities, all strings, are accepted, and they are lowercased
  // before the lookup.
  auto hostnames = lowerStrings(body.find("hostnames"), 64);
  auto entities = lowerStrings(body.find("entities"), 256);
  if (!hostnames || !entities) return Value();
  // `lookups` counts only well-formed requests, and `applied` counts only those that found CSS or
  // procedural rules.
  ++lookups;
  auto found = index.lookup(*hostnames, *entities, user);
  if (found.css.empty() && found.procedural.empty()) return Value();
  ++applied;
  return Value::object({{"css", WebKitUserFilters::stringArray(found.css)},
                        {"procedural", WebKitUserFilters::stringArray(found.procedural)}});
}

void WebKitContentBlockerScripts::userContentController(webkit::WKUserContentController&,
                                                        const webkit::WKScriptMessage& message, Reply reply) {
  Value result = answer(message.body);
  // The reply is always sent, null when nothing matched. Only main-frame hits are counted.
  if (!result.isNull() && message.frameInfo.isMainFrame) countCosmeticApplied();
  reply(result, std::nullopt);
}
