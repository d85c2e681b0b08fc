// Keeps an import's cookies, addresses and cards in native memory under a token for ten
// minutes, while the UI shows what was found (the UI sees only the token and the counts), and
// hands them to the page engine in batches through the engine's secret-carrying call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "import/records.h"
#include "platform/foundation/clock.h"

namespace velto_import {

class ImportVault : public std::enable_shared_from_this<ImportVault> {
 public:
  struct Entry {
    std::vector<Cookie> cookies;
    std::vector<ImportedAddress> addresses;
    std::vector<ImportedCard> cards;
    foundation::Clock::TimePoint kept;
  };
  static constexpr std::chrono::seconds kLifetime{600};

  // None when all three lists are empty (nothing is kept then).
  std::optional<std::string> keep(std::vector<Cookie> cookies, std::vector<ImportedAddress> addresses,
                                  std::vector<ImportedCard> cards);
  // Each purges first; take removes the entry, whatever the caller then does with it.
  std::optional<Entry> take(const std::string& token);
  void discard(const std::string& token);
  void removeAll();
  size_t size() const;

 private:
  void purge();  // under lock_
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

namespace ImportWriter {
// The engine's secret-carrying call: the function name, the profile, the JSON argument text
// followed by one zero byte, and a completion with the reply text (none: not UTF-8). The
// completion may run on any thread.
using EngineCall = std::function<void(const std::string& name, const std::string& profile,
                                      std::shared_ptr<velto::SecretBytes> args,
                                      std::function<void(std::optional<std::string>)> completion)>;

// Runs on the main thread; `done` gets the counts object's JSON text (at worst "{}") on the
// main thread. Calls go one after another.
void write(ImportVault::Entry entry, const std::string& profile, const std::set<ImportKind>& kinds,
           EngineCall engine, std::function<void(std::string)> done);
}  // namespace ImportWriter

}  // namespace velto_import
