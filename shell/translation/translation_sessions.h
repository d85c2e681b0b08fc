// The process's translation sessions, one per language pair and kind, and the one way text
// reaches the translation service; beside them the block translation of page text: remembered
// passages, work shared per passage and per pack among owners, and cancellation per owner.
// Main thread only; answers come on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/translation/translation_session.h"
#include "shell/translation/packed_passages.h"

namespace translation::TranslationSessions {

using Session = std::shared_ptr<translation_service::TranslationSession>;

// Block translation never fails: a block without a translation (or whose owner is not open)
// answers absent. At most kInFlight groups are with the service at once, the rest wait in turn.
inline constexpr size_t kInFlight = 8;
void translateBlocks(const std::string& source, const std::string& target, const std::string& owner,
                     std::vector<Passage> blocks, std::function<void(std::vector<std::optional<Passage>>)> done);
void open(const std::string& owner);
void cancel(const std::string& owner);

// One translation per text, absent where the service's answer can't be matched to it; the
// service's error fails the whole list.
void translate(const std::string& source, const std::string& target, std::vector<std::string> texts,
               std::function<void(translation_service::Result<std::vector<std::optional<std::string>>>)> done);

// Runs one request on the pair's session (the standard one or the ordinary one); a request that
// fails drops the session it used, so the next one starts afresh.
void run(const std::string& source, const std::string& target, bool standard,
         std::function<void(Session, std::function<void(bool failed)>)> body);

}  // namespace translation::TranslationSessions

namespace translation::TranslationSessions::testing {

// Forgets every session, remembered passage and owner.
void reset();
size_t sessionCount();
size_t memoCount();
// The number of groups with the service at this moment and the most there ever were.
size_t inFlight();
size_t mostInFlight();
// Forgets the remembered passages alone, keeping the sessions warm.
void forgetPassages();
// Fills the memo with `count` made-up passages.
void fillMemo(size_t count);

}  // namespace translation::TranslationSessions::testing
