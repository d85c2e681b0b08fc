// VeltoDownloads: download settings in the engine, and the commands on one download routed by
// its id to the engine that runs it.
#include "host/velto_services.h"
#include "pages/engine_call.h"
#include "pages/module_calls.h"
#include "pages/page_engines.h"

namespace pages::module_calls {

namespace {

CallTable::Handler command(std::string name) {
  return [name = std::move(name)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    auto id = args->required<std::string>("id");
    PageEngines::owner(id).downloadCommand(name, id);
    reply.ok();
  };
}

}  // namespace

Calls downloads() {
  return {
      {"settings", EngineCall::passing("vc_downloads_settings")},
      {"setSettings", EngineCall::passing("vc_downloads_set_settings")},
      {"cancel", command("cancel")},
      {"pause", command("pause")},
      {"resume", command("resume")},
      {"keep", command("keep")},
  };
}

void extendDownloads(modules::ModuleDefinition& definition) {
  definition.onCreate([] { VeltoServices::watchDownloadEvents(); });
}

}  // namespace pages::module_calls
