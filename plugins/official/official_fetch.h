// Fetches one official plug-in for the UI: looks it up in the pin list, reuses a verified copy,
// else downloads the pinned archive over https with libcurl (or, in an isolated instance, copies
// it from a local folder), hands it to the installer and answers every waiting caller with one
// reply. Requests for one name join; fetches run one at a time on "velto.official-plugins".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "plugins/store/plugin_types.h"

namespace plugins {

class OfficialPluginFetch {
 public:
  using Reply = std::function<void(velto::Value::Object)>;
  using Emit = std::function<void(const std::string& event, velto::Value::Object payload)>;

  static OfficialPluginFetch& shared();

  // The reply comes once, on the work queue.
  void fetch(const std::string& name, Reply done);
  void cancel(const std::string& name);
  static velto::Value::Object promote(const std::string& name, const std::string& folderId, const std::string& approved);
  // Where "onOfficialFetch" progress goes; none drops it. The token clears only that emitter, so
  // a module destroyed after its successor was made leaves the successor's in place.
  uint64_t setEmitter(Emit emit);
  void clearEmitter(uint64_t token);

  struct Failure {
    std::string code, reason;
    FailureCause cause = FailureCause::other;
  };

 private:
  OfficialPluginFetch();
  struct Running {
    uint64_t generation = 0;
    int64_t reported = 0;
  };
  void run(const std::string& name, uint64_t generation);
  bool isCurrent(const std::string& name, uint64_t generation);
  void settle(const std::string& name, velto::Value::Object reply);
  void fail(const std::string& name, const Failure& failure);
  std::optional<Failure> download(const std::string& name, const std::string& url, const std::string& destination,
                                  uint64_t generation);
  void progress(const std::string& name, int64_t received, int64_t total);

  std::mutex lock_;
  std::map<std::string, Running> running_;
  std::set<std::string> cancelled_;
  std::map<std::string, std::vector<Reply>> waiters_;
  uint64_t generation_ = 0;
  Emit emit_;
  uint64_t emitToken_ = 0;
  dispatch::Queue work_;
};

}  // namespace plugins
