// The WebKit side's record of its tab transfers, by transfer key: whether a transfer is prepared,
// held across a reload of the UI, or has a page parked for it, each with a generation so that a
// clean-up scheduled for one state does nothing once the key was prepared again. Keys and numbers
// only; the web views stay with the caller. Callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class VeltoTransferLedger {
 public:
  // The ledger while its lock is held: what a `locked` callback may do.
  class Held {
   public:
    // Hands out the next generation and makes it the key's prepared one; a page parked at the
    // old prepared generation follows it.
    int64_t replacePrepared(const std::string& key);

   private:
    friend class VeltoTransferLedger;
    explicit Held(VeltoTransferLedger& ledger) : ledger_(ledger) {}
    VeltoTransferLedger& ledger_;
  };

  // Runs the callback under the lock; it must not call the ledger's other methods.
  int64_t locked(const std::function<int64_t(Held&)>& work);

  // Prepares the key (ending any reload hold): its new generation.
  int64_t prepare(const std::string& key);
  // Prepares the key again and holds it across a UI reload at that generation.
  int64_t holdForReload(const std::string& key);
  bool isPrepared(const std::string& key);
  // Parks a page for a prepared key at its prepared generation; 0 (nothing) for a key not prepared.
  int64_t park(const std::string& key);
  // Ends the preparation and reload hold (a parked page stays): the prepared generation, or 0.
  int64_t drop(const std::string& key);
  // Forgets everything of the key: a view took its page.
  void claim(const std::string& key);
  // Ends the reload hold of that generation when the key wasn't prepared again since.
  bool expireReloadHold(const std::string& key, int64_t generation);
  // Ends the parked entry of that generation (never of 0): true when the caller may close its page.
  bool retireParked(const std::string& key, int64_t generation);
  void unpark(const std::string& key);
  int64_t parkedGeneration(const std::string& key);

 private:
  std::mutex lock_;
  int64_t lastGeneration_ = 0;
  std::map<std::string, int64_t> prepared_;
  std::map<std::string, int64_t> reloadHolds_;
  std::map<std::string, int64_t> parked_;
};
