// The module the UI knows as "VeltoSystemSignals": "onSystemSignal" with {type: "idle", threshold,
// idle} from the idle watch and {type: "sleep"} / {type: "wake"} from the workspace's will-sleep
// and did-wake notifications (posted from logind's announcements, platform/power); whether links
// from other apps are held, the approved download folders and the move of a finished download
// (through the host), and "devPost", which fakes sleep and wake in an isolated instance. Only the
// live instance sends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/modules/module.h"

class ModuleLifetime;

namespace services {

class IdleWatch;

// What the module asks of the host (filled in by host/module_list.cpp). Until then links are not
// held, no folder is approved and every move answers {"ok": false, "reason": ...}.
struct SignalsHost {
  std::function<bool()> holdsIncomingLinks;
  std::function<void(bool, const std::optional<std::string>&)> setHoldIncomingLinks;
  std::function<void(const std::vector<std::string>&)> setApprovedDownloadFolders;
  std::function<velto::Value::Object(const std::string& path, const std::string& folder)> moveDownload;
  std::function<void(const std::string& name, const velto::Value& data)> emit;
  std::function<bool()> isolated;
  static void install(SignalsHost host);
};

}  // namespace services

class SystemSignalsModule : public modules::Module {
 public:
  SystemSignalsModule();
  ~SystemSignalsModule() override;
  modules::ModuleDefinition definition() override;

 private:
  void created();
  void setAsleep(bool asleep);
  void send(velto::Value::Object payload);

  std::shared_ptr<ModuleLifetime> lifetime_;
  std::vector<uint64_t> sleepObservers_;
  bool asleep_ = false;
  std::shared_ptr<services::IdleWatch> idle_;
};
