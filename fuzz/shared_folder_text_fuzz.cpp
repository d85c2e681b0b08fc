// The readers of shared-folder text from other devices and programs: link files (XML and
// binary property lists, their "URL"), the change lists the UI sends, and sync documents with
// legacy password entries (the surrogate repair and the rewrite).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "sync/sealed_logins.h"
#include "sync/shared_folder_directory.h"
#include "sync/sync_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Link files.
  // The text form of a link keeps its URL: a binary list rewritten as XML names the same one.
  auto url = sync_app::SharedFolderDirectory::urlOfLink(bytes);
  if (auto text = sync_app::SharedFolderDirectory::linkText(bytes)) {
    if (sync_app::SharedFolderDirectory::urlOfLink(*text) != url) __builtin_trap();
  }
  // Sync documents.
  std::string repaired = sync_app::LegacyPasswords::withoutLoneSurrogates(bytes);
  if (repaired.size() != bytes.size()) __builtin_trap();  // escapes are swapped six bytes for six
  if (sync_app::LegacyPasswords::withoutLoneSurrogates(repaired) != repaired) __builtin_trap();
  static const auto keys = [] {
    uint8_t entropy[32] = {1};
    return sync_app::SyncKeys::make({entropy, sizeof entropy});
  }();
  sync_app::LegacyPasswords::hide(bytes, *keys);
  // Change lists: only the parse and the shape test, never the file system.
  auto parsed = velto::parseJSON(bytes);
  (void)parsed;
  return 0;
}
