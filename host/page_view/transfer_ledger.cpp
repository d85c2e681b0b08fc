/*
 * Keeps three key-to-generation tables (prepared keys, reload holds and parked pages) behind one
 * mutex, and every public method runs through `locked`, which builds the only `Held` so that
 * `replacePrepared` always runs with the mutex taken. Generations come from one counter shared by
 * all keys, starting at 1, so 0 can mean "none" in every answer. When a key is prepared again, its
 * parked page moves to the new generation. The delayed clean-ups (`expireReloadHold`,
 * `retireParked`) act only while the generation they carry still matches.
 */
#include "host/page_view/transfer_ledger.h"

namespace {

// An absent key answers 0, which no real generation can be because the counter's first value is 1.
int64_t valueOr0(const std::map<std::string, int64_t>& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? 0 : it->second;
}

}  // namespace

int64_t VeltoTransferLedger::Held::replacePrepared(const std::string& key) {
  VeltoTransferLedger& l = ledger_;
  // Pre-increment, so a fresh ledger hands out 1, then 2, and so on, with one sequence across all
  // keys.
  int64_t generation = ++l.lastGeneration_;
  auto prepared = l.prepared_.find(key);
  if (prepared != l.prepared_.end()) {
    auto parked = l.parked_.find(key);
    // The parked page moves only when it sits at the current prepared generation. For example,
    // prepare k gives 1 and park gives 1; preparing again gives 3 and the parked entry becomes 3.
    // A page parked under a generation that was dropped in between has no prepared entry to match,
    // so it keeps its old number.
    if (parked != l.parked_.end() && parked->second == prepared->second) parked->second = generation;
  }
  l.prepared_[key] = generation;
  return generation;
}

int64_t VeltoTransferLedger::locked(const std::function<int64_t(Held&)>& work) {
  // The mutex is not recursive, so a callback that re-entered another ledger method would try to
  // take it a second time.
  std::lock_guard<std::mutex> hold(lock_);
  Held held(*this);
  return work(held);
}

int64_t VeltoTransferLedger::prepare(const std::string& key) {
  return locked([&](Held& held) {
    // Erasing the hold first means a pending `expireReloadHold` for the old generation finds no
    // hold and does nothing.
    reloadHolds_.erase(key);
    return held.replacePrepared(key);
  });
}

int64_t VeltoTransferLedger::holdForReload(const std::string& key) {
  return locked([&](Held& held) {
    // The hold is recorded at the same new generation as the preparation, and `expireReloadHold`
    // needs both tables to carry that value.
    int64_t generation = held.replacePrepared(key);
    reloadHolds_[key] = generation;
    return generation;
  });
}

bool VeltoTransferLedger::isPrepared(const std::string& key) {
  return locked([&](Held&) -> int64_t { return prepared_.count(key); }) != 0;
}

int64_t VeltoTransferLedger::park(const std::string& key) {
  return locked([&](Held&) -> int64_t {
    // For an unprepared key nothing is parked and the answer is 0. Otherwise any earlier parked
    // generation is overwritten by the prepared one.
    int64_t generation = valueOr0(prepared_, key);
    if (prepared_.count(key)) parked_[key] = generation;
    return prepared_.count(key) ? generation : 0;
  });
}

int64_t VeltoTransferLedger::drop(const std::string& key) {
  return locked([&](Held&) {
    // The parked entry is left in place so that the caller can later pass this returned generation
    // to `retireParked`.
    int64_t generation = valueOr0(prepared_, key);
    prepared_.erase(key);
    reloadHolds_.erase(key);
    return generation;
  });
}

void VeltoTransferLedger::claim(const std::string& key) {
  locked([&](Held&) -> int64_t {
    prepared_.erase(key);
    reloadHolds_.erase(key);
    parked_.erase(key);
    return 0;
  });
}

bool VeltoTransferLedger::expireReloadHold(const std::string& key, int64_t generation) {
  return locked([&](Held&) -> int64_t {
    auto hold = reloadHolds_.find(key);
    auto prepared = prepared_.find(key);
    // Both tables must still hold the caller's generation. A later `prepare` drops the hold, and a
    // later `holdForReload` renumbers both tables, so a stale expiry is refused.
    if (hold == reloadHolds_.end() || prepared == prepared_.end() || hold->second != generation ||
        prepared->second != generation)
      return 0;
    reloadHolds_.erase(hold);
    prepared_.erase(prepared);
    return 1;
  }) != 0;
}

bool VeltoTransferLedger::retireParked(const std::string& key, int64_t generation) {
  return locked([&](Held&) -> int64_t {
    auto parked = parked_.find(key);
    // Zero is what `drop` and `park` answer for an unprepared key, so passing it straight through
    // never retires a page.
    if (generation == 0 || parked == parked_.end() || parked->second != generation) return 0;
    parked_.erase(parked);
    return 1;
  }) != 0;
}

void VeltoTransferLedger::unpark(const std::string& key) {
  // The count that `erase` returns is discarded, so unparking an unknown key does nothing.
  locked([&](Held&) -> int64_t { return int64_t(parked_.erase(key)); });
}

int64_t VeltoTransferLedger::parkedGeneration(const std::string& key) {
  // Zero when no page is parked for the key.
  return locked([&](Held&) { return valueOr0(parked_, key); });
}
