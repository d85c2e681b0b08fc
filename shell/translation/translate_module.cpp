/*
 * Implements the VeltoTranslate module functions the UI calls. Each function first checks
 * `available()`, which requires two Apertium tools on PATH. Functions that touch translation state
 * run their work on the main thread through `onMain`, and the calling thread blocks until the work
 * answers. Failures are thrown as `TranslateError` for the two known cases and as
 * `std::runtime_error` with the service's text otherwise.
 */
#include "shell/translation/translate_module.h"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <optional>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/translation/language_pairs.h"
#include "platform/translation/language_services.h"
#include "platform/translation/text_units.h"
#include "shell/declaration.h"
#include "shell/declarations.h"
#include "shell/translation/download_prompt.h"
#include "shell/translation/translation_sessions.h"

namespace translation {

namespace {

using Blocks = std::vector<std::vector<std::string>>;
using BlockAnswers = std::vector<std::optional<std::vector<std::string>>>;

// Runs the work on the main thread, where all translation state lives, and waits for its answer.
template <typename T>
T onMain(std::function<void(std::function<void(T)>)> work) {
  // The promise is shared because the lambdas that capture it are copied. `once` drops every
  // answer after the first, since a second `set_value` would throw. `get` blocks the caller until
  // the work answers, so work that never answers leaves the caller waiting.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  dispatch::Queue::main().async([work = std::move(work), promise] {
    auto once = std::make_shared<bool>(false);
    work([promise, once](T value) {
      if (*once) return;
      *once = true;
      promise->set_value(std::move(value));
    });
  });
  return answer.get();
}

// Walks PATH entry by entry, split on ':', and skips empty entries rather than reading them as the
// current folder. An unset PATH falls back to "/usr/bin:/bin". For "/a:/b" it checks "/a", then
// "/b", and ends when `start` reaches 6, past the size of 5.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    std::string folder = rest.substr(start, end - start);
    // Checks that the file is executable by this process, not only that it exists.
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// `prepare` recognises the no-window case by comparing error text with this description, so the
// prompt must report exactly this string.
std::string TranslateError::description(Case c) {
  switch (c) {
    case unavailable: return "needs Apertium";
    case noWindow: return "no window to ask in";
  }
  // Reached only for a value outside the enum.
  return {};
}

// Checked once per process, both tools required; the log line is written at most once.
bool TranslateModule::available() {
  static const bool found = [] {
    bool present = onPath("apertium-wblank-mode") && onPath("lt-proc");
    if (!present)
      velto::log::line("[velto] ", "translation: Apertium is not installed; VeltoTranslate answers as unavailable",
                       velto::log::To::SystemLogAndStderr);
    return present;
  }();
  return found;
}

// The pieces are joined before comparing, so a different split with the same text still counts as
// unchanged: {"Hello ", "world"} equals {"Helloworld"}.
bool TranslateModule::isUnchanged(const std::vector<std::string>& translation, const std::vector<std::string>& source) {
  std::string a, b;
  for (const std::string& piece : translation) a += piece;
  for (const std::string& piece : source) b += piece;
  return translation_service::withoutSpace(a) == translation_service::withoutSpace(b);
}

modules::ModuleDefinition TranslateModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition(shell::declarations::TranslateNative(), d)
      .constant("available", velto::Value(available()))
      .implement("userLanguages", [] { return translation_service::preferredLanguages(); })
      .implement("languageName",
                 [](std::string identifier) { return translation_service::languageName(identifier).value_or(identifier); })
      .implement("detect",
                 [](std::string text) -> std::optional<std::string> {
                   auto best = translation_service::detectLanguage(text);
                   // A guess below 0.5 probability answers absent rather than a language; an empty
                   // text also answers absent.
                   if (!best || best->probability < 0.5) return std::nullopt;
                   return best->language;
                 })
      .implement("status",
                 [](std::string source, std::string target) -> std::string {
                   // Without Apertium every pair is "unsupported", and any availability other than
                   // the two listed also maps to "unsupported".
                   if (!available()) return "unsupported";
                   switch (translation_service::status(source, target)) {
                     case translation_service::Availability::installed: return "installed";
                     case translation_service::Availability::supported: return "supported";
                     default: return "unsupported";
                   }
                 })
      .implement("supportedLanguages",
                 [] { return available() ? translation_service::supportedLanguages() : std::vector<std::string>{}; })
      .implement("prepare",
                 [](std::string source, std::string target) {
                   if (!available()) throw TranslateError(TranslateError::unavailable);
                   // The prompt answers an empty string when the pair is ready, and otherwise the
                   // text of an error.
                   std::string error = onMain<std::string>([source, target](std::function<void(std::string)> done) {
                     DownloadPrompt::run(source, target, done);
                   });
                   if (error == TranslateError::description(TranslateError::noWindow))
                     throw TranslateError(TranslateError::noWindow);
                   // Any other message, such as an install instruction, rejects with that message
                   // as it stands.
                   if (!error.empty()) throw std::runtime_error(error);
                 })
      .implement("translateBlocks",
                 [](std::string source, std::string target, Blocks blocks, std::string owner) {
                   // Without Apertium, blocks answer one absent entry each rather than an error.
                   if (!available()) return BlockAnswers(blocks.size());
                   return onMain<BlockAnswers>([source, target, blocks = std::move(blocks),
                                                owner](std::function<void(BlockAnswers)> done) mutable {
                     TranslationSessions::translateBlocks(source, target, owner, std::move(blocks), done);
                   });
                 })
      .implement("open",
                 [](std::string owner) {
                   if (!available()) return;
                   // The bool answer only makes the caller wait until the owner is open on the
                   // main thread, so a `translateBlocks` call made right after sees it open.
                   onMain<bool>([owner](std::function<void(bool)> done) {
                     TranslationSessions::open(owner);
                     done(true);
                   });
                 })
      .implement("cancel",
                 [](std::string owner) {
                   if (!available()) return;
                   onMain<bool>([owner](std::function<void(bool)> done) {
                     TranslationSessions::cancel(owner);
                     done(true);
                   });
                 })
      .implement("translate",
                 [](std::string source, std::string target, std::vector<std::string> texts) {
                   // Unlike `translateBlocks`, list translation rejects when Apertium is missing.
                   if (!available()) throw TranslateError(TranslateError::unavailable);
                   using Answer = translation_service::Result<std::vector<std::optional<std::string>>>;
                   Answer answer = onMain<Answer>([source, target, texts = std::move(texts)](
                                                      std::function<void(Answer)> done) mutable {
                     TranslationSessions::translate(source, target, std::move(texts), done);
                   });
                   // A result without a value rejects with the service's error text.
                   if (!answer.value) throw std::runtime_error(answer.error);
                   return std::move(*answer.value);
                 })
      .finish();
  return d;
}

}  // namespace translation
