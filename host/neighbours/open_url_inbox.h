// The inbox of URLs opened from other apps, as the launch hands them over: batches kept in order
// until the shell's module takes them. The batching by source and pointer, and the delivery on
// "onOpenURLs", belong to the shell's own inbox; this keeps the batches until it exists.
#pragma once

#include <string>
#include <vector>

namespace OpenURLInbox {

// Queues the URLs as one batch for the UI.
void receiveFromOtherApp(const std::vector<std::string>& urls);

// The batches received so far and not yet taken, oldest first.
std::vector<std::vector<std::string>> pendingBatches();
// Hands the pending batches over and forgets them.
std::vector<std::vector<std::string>> takeBatches();

}  // namespace OpenURLInbox
