/*
 * Keeps batches of URLs from other apps in a mutex-guarded list, so batches may arrive on any
 * thread; reading the list copies it, and taking it empties it.
 */
#include "host/neighbours/open_url_inbox.h"

#include <mutex>

namespace OpenURLInbox {
namespace {

std::mutex gLock;
std::vector<std::vector<std::string>>& batches() {
  static auto* kept = new std::vector<std::vector<std::string>>();
  return *kept;
}

}  // namespace

void receiveFromOtherApp(const std::vector<std::string>& urls) {
  std::lock_guard<std::mutex> guard(gLock);
  batches().push_back(urls);
}

std::vector<std::vector<std::string>> pendingBatches() {
  std::lock_guard<std::mutex> guard(gLock);
  return batches();
}

std::vector<std::vector<std::string>> takeBatches() {
  std::lock_guard<std::mutex> guard(gLock);
  // A moved-from vector's contents are unspecified, so the clear leaves it surely empty for the
  // next batch.
  auto taken = std::move(batches());
  batches().clear();
  return taken;
}

}  // namespace OpenURLInbox
