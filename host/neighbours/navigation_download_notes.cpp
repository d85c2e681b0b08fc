/*
 * Keeps noted navigation downloads as profile–URL pairs in a process-wide set that nothing ever
 * empties.
 */
#include "host/neighbours/navigation_download_notes.h"

#include <set>
#include <utility>

namespace velto_host {
namespace {

std::set<std::pair<std::string, std::string>>& notes() {
  // Allocated once and never freed, so the set stays usable during process exit.
  static auto* kept = new std::set<std::pair<std::string, std::string>>();
  return *kept;
}

}  // namespace

void NoteNavigationDownload(const std::string& url, const std::string& profile) {
  // An empty URL is never noted, and a repeated pair is kept once.
  if (!url.empty()) notes().emplace(profile, url);
}

bool IsNavigationDownload(const std::string& url, const std::string& profile) {
  return notes().count({profile, url}) > 0;
}

}  // namespace velto_host
