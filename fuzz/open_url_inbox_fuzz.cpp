// URLs other apps ask the browser to open, with their senders, while no UI listens: the input is
// lines of "<sender digit><url>" in arrivals separated by blank lines. However they are grouped and
// merged, the kept batches must hold every URL exactly once, in arrival order, and a batch's URLs
// must share its sender.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "shell/host_services.h"
#include "shell/open_url_inbox.h"
#include "shell/shell_testing.h"

namespace {
std::map<std::string, velto::Value>* gSenders = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    dispatch::adoptMainThread();
    gSenders = new std::map<std::string, velto::Value>();
    ShellHostServices::install(
        [](const std::string& url) {
          auto it = gSenders->find(url);
          return it == gSenders->end() ? velto::Value() : it->second;
        },
        nullptr);
    return true;
  }();
  (void)ready;
  shell::testing::reset();
  gSenders->clear();

  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<std::string>> arrivals(1);
  std::vector<std::string> all;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) {
      arrivals.emplace_back();
      continue;
    }
    char who = line[0];
    std::string url = std::to_string(all.size()) + ":" + line.substr(1);  // unique, so order shows
    if (who >= '1' && who <= '3') {
      (*gSenders)[url] = velto::Value::object({{"bundleId", std::string("com.app") + who}, {"appName", nullptr}});
    }
    arrivals.back().push_back(url);
    all.push_back(url);
  }
  for (const auto& urls : arrivals) OpenURLInbox::receive(urls);

  std::vector<std::string> kept;
  for (const auto& batch : shell::testing::keptBatches()) {
    if (batch.urls.empty()) std::abort();
    for (const auto& url : batch.urls) {
      auto it = gSenders->find(url);
      velto::Value sender = it == gSenders->end() ? velto::Value() : it->second;
      if (!(sender == batch.source)) std::abort();
      kept.push_back(url);
    }
  }
  if (kept != all) std::abort();
  return 0;
}
