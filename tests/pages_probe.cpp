// The browser program with one test-only page engine module added, VeltoPagesProbe: a call table
// of its own through the same machine as every page engine module. "read" reads a text and an
// integer, "infinite" answers numbers JSON can't hold, "engine" and "engineError" forward to the
// engine unchanged, and "raw" answers the engine's own reply text to the same call as "engine",
// so a bundle can compare the two byte for byte. "devProbe" is a test-only call: it exists only
// in a test instance.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "host/engine_bridge.h"
#include "host/process_entry.h"
#include "pages/call_table.h"
#include "pages/engine_call.h"
#include "platform/modules/ui_runtime_testing.h"

namespace {

using pages::CallArgs;
using pages::CallReply;
using velto::Value;

std::shared_ptr<const pages::CallTable> probeTable() {
  static auto table = std::make_shared<const pages::CallTable>(pages::CallTable(
      "pagesProbe",
      {
          {"read",
           [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
             reply.ok(Value::Object{{"name", args->required<std::string>("name")},
                                    {"count", args->required<int64_t>("count")}});
           }},
          {"infinite",
           [](const std::shared_ptr<const CallArgs>&, const CallReply& reply) {
             double inf = std::numeric_limits<double>::infinity();
             reply.ok(Value::Object{{"a", Value::Array{inf, Value::Object{{"b", std::nan("")}}, -inf}}, {"c", 1}});
           }},
          {"engine", pages::EngineCall::passing("vc_zoom_list")},
          {"engineError", pages::EngineCall::passing("vc_site_settings_reset")},
          {"devProbe", [](const std::shared_ptr<const CallArgs>&, const CallReply& reply) { reply.ok("ran"); }},
          {"raw",
           [](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
             VeltoEngineBridge::call("vc_zoom_list", args->profile(), args->json(),
                                     [reply](std::optional<std::string> text) { reply.ok(text.value_or("")); });
           }},
      }).droppingOutsideTests({"devProbe"}));
  return table;
}

class PagesProbeModule : public pages::CallTableModule {
 public:
  PagesProbeModule() : pages::CallTableModule(probeTable(), true) {}
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<PagesProbeModule>("PagesProbeModule"));
  velto_host::Main(argc, argv);
}
