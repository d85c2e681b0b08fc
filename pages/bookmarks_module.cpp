// VeltoBookmarks: a profile's bookmarks in the engine, and their export as HTML to a file the
// user chooses in a save panel.
#include "base/json.h"
#include "base/strings.h"
#include "host/engine_bridge.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "platform/appkit/panels.h"

namespace pages::module_calls {

namespace {

using velto::Value;

}  // namespace

// Each entry maps a call name to its handler. The first three pass the UI's arguments to the named
// engine function unchanged.
Calls bookmarks() {
  return {
      {"tree", EngineCall::passing("vc_bookmarks_tree")},
      {"apply", EngineCall::passing("vc_bookmarks_apply")},
      {"watch", EngineCall::passing("vc_bookmarks_watch")},
      {"exportHtml",
       [](const auto& args, const CallReply& reply) {
         auto panel = appkit::NSSavePanel::savePanel();
         panel->nameFieldStringValue = "Velto Bookmarks.html";
         panel->allowedContentTypes = {"public.html"};
         panel->canCreateDirectories = true;
         // The completion handler captures the panel so that it lives until the user answers. It
         // also copies the profile and the reply, because the handler has already returned by
         // then.
         panel->beginWithCompletionHandler([panel, profile = args->profile(), reply](long response) {
           // A cancelled panel or an empty URL resolves with null instead of rejecting, so the UI
           // can tell a cancel from a failure.
           if (response != appkit::NSModalResponseOK || panel->URL.empty()) return reply.ok();
           // When no file path can be taken from the URL, the URL text itself is sent as the path.
           std::string path = velto::strings::fileURLPath(panel->URL).value_or(panel->URL);
           std::string json = velto::JSONText(Value::object({{"path", path}}));
           // An object never writes as "null" otherwise, so this catches a path the writer can't
           // write.
           if (json == "null") return reply.reject("ERR_BAD_REPLY", "the path isn't JSON");
           VeltoEngineBridge::call("vc_bookmarks_export_html", profile, json,
                                   [reply, path](std::optional<std::string> text) {
                                     if (!text) return reply.reject("ERR_ENGINE", "the engine's reply isn't JSON");
                                     if (auto error = EngineReplyError::message(*text))
                                       return reply.reject("ERR_ENGINE", *error);
                                     // On success the answer is the chosen path, not the engine's
                                     // reply text.
                                     reply.ok(Value(path));
                                   });
         });
       }},
  };
}

}  // namespace pages::module_calls
