// The document store's process-wide state, shared with its test hooks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "shell/services/document_store.h"

namespace services {

// A write not yet landed: the text to put at url, its generation, and the callbacks waiting on it.
struct Staged {
  std::string url;
  uint64_t generation = 0;
  std::string contents;
  std::vector<DocumentDone> waiters;
};

// staged and closed are changed under lock, as the test reset does; the queue is serial.
struct DocumentState {
  std::mutex lock;
  std::map<std::string, Staged> staged;
  uint64_t generation = 0;
  bool closed = false;
  dispatch::Queue queue = dispatch::Queue::serial("velto.documents");
  std::once_flag flushOnQuit;
};

DocumentState& documentState();

}  // namespace services
