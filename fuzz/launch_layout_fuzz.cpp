// "launch-layout.json" as the early window reads it: the version check and the table of layouts,
// then the inset readers over every layout's "page" and "card".
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/launch_layouts.h"
#include "host/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = VeltoSavedDocument::parse(std::string(reinterpret_cast<const char*>(data), size), 5, 5);
  if (!document) return 0;
  const velto::Value* windows = document->find("windows");
  if (!windows || !windows->isObject()) return 0;
  velto_early_window::Insets4 insets{};
  for (const auto& [id, layout] : windows->asObject()) {
    if (!layout.isObject()) continue;
    velto_early_window::ReadInsets(layout["page"], insets);
    velto_early_window::ReadInsets(layout["card"], insets);
  }
  return 0;
}
