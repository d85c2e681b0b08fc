// The saved session reader and what the launch computes from it (state texts, content digests,
// split tab ids) over any bytes as "session.json".
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/launch_layouts.h"
#include "host/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto session = VeltoSavedSession::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!session) return 0;
  for (const auto& window : session->windows()) {
    const velto::Value* id = window.find("id");
    if (!id || !id->isString()) continue;
    velto_early_window::StateOf(*session, id->asString());
    velto_early_window::ContentOf(*session, id->asString());
  }
  for (const auto& split : session->splits()) session->tabIdsOfSplit(split);
  for (const auto& tab : session->tabs()) session->pinOfTab(tab);
  return 0;
}
