// Feeds saved navigation states (as read back from a profile's tab history) to the engine's
// restore path: any text must give a tab with a valid current entry, or none, and the state a
// restored tab saves restores to the same entries at the same place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/engine/tab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string state(reinterpret_cast<const char*>(data), size);
  engine::TabRef tab = engine::ZozuvIzirTab::makeRestored(nullptr, state);
  if (tab) {
    long index = tab->currentEntryIndex();
    if (index < 0 || index >= static_cast<long>(tab->navigationEntries().asArray().size())) std::abort();
    // The state the tab saves restores to the same entries at the same place.
    engine::TabRef again = engine::ZozuvIzirTab::makeRestored(nullptr, tab->navigationState());
    if (again == nullptr || again->currentEntryIndex() != index ||
        !(again->navigationEntries() == tab->navigationEntries()) || again->navigationState() != tab->navigationState())
      std::abort();
    again->close();
    tab->close();
  }
  return 0;
}
