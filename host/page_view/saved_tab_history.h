// A tab's back-and-forward history survives an unload and a restart: the engine saves the
// navigation state of every tab tagged with a restore key (its view's transfer key) in
// "Velto Tab History/<key as upper-case hex>" of the profile's folder, and a new tab for that key
// is restored from it while the file still names the same page and history generation. Keys tagged
// in this run are bound and never restored from their file. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"

namespace velto_saved_history {

// A history file longer than this is never read.
constexpr size_t kFileLimit = 32 * 1024 * 1024;

struct SavedHistory {
  std::string state, url, virtualUrl, generation;
};

// The file name of a key: its UTF-8 bytes as upper-case hex ("ab" is "6162").
std::string FileNameOf(std::string_view key);
// The saved history in a file's text: a JSON object of version 1 with a non-empty "state"; none
// for anything else. Members of another type count as missing.
std::optional<SavedHistory> Parse(std::string_view text);

// Tags the tab with the key in the engine (which then saves its history) and binds the key; not
// for an empty key, a private profile or before the engine started.
void Tag(const engine::TabRef& tab, const std::string& key, const std::string& profileName);
bool IsBound(const std::string& key);
// The key's page was let go with its history kept: the next tab for the key restores from it.
void Forget(const std::string& key);

// The engine's current history generation for the profile, when it answers at once.
std::optional<std::string> CurrentGeneration(const engine::ProfileRef& profile);
// A new tab restored from the key's saved history when the file is readable (never through a
// link), at most kFileLimit long, names the same page as `url` and the current generation; none
// otherwise (also for a bound key or a profile off the record). With an engine window the tab
// opens there.
engine::TabRef Restore(const engine::ProfileRef& profile, const std::string& key, const std::string& url,
                       const engine::EngineWindowRef& window = nullptr);

// Forgets the bound keys (between tests).
void ResetForTesting();

}  // namespace velto_saved_history
