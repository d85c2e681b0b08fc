/*
 * Maps import warnings, error cases and progress phases to and from their wire strings, and turns
 * an ImportResult into a JSON object and back. Serialising writes only the counts and the vault
 * token for the cookies, addresses and cards, so a result read back has those lists empty while
 * its counts keep the written numbers. Reading requires every list and count field and accepts the
 * optional ones only when present. An unknown kind or code is reported through fail. Cancellation
 * guards its flag with a mutex so another thread can set it while the import polls check.
 */
#include "import/import_result.h"

#include "import/json_fields.h"

namespace velto_import {

using namespace velto_import::json;

namespace {
// Indexed by the numeric value of ImportWarning::Code, so the order must follow the enum's: twelve
// texts for twelve codes.
const char* const kCodeTexts[] = {"empty",       "undecryptable", "skipped",    "locked",
                                  "unreadable",  "unsupported",   "notRunning", "unreadableBookmarks",
                                  "unreadableHistory", "unreadableTabs", "unreadableCookies", "unreadableFile"};
// Indexed by ImportError::Case in the same way; the six texts follow the six cases in order.
const char* const kCaseTexts[] = {"notFound", "unreadable", "unsupported", "locked", "notRunning", "cancelled"};
}  // namespace

std::string_view rawText(ImportWarning::Code code) { return kCodeTexts[static_cast<int>(code)]; }
std::optional<ImportWarning::Code> warningCodeFrom(std::string_view text) {
  // A linear search over the twelve texts; any text that matches none of them gives none.
  for (int i = 0; i < 12; ++i) {
    if (text == kCodeTexts[i]) return static_cast<ImportWarning::Code>(i);
  }
  return std::nullopt;
}
Value toJSON(const ImportWarning& w) {
  Value::Object o;
  // kind is optional, so its key is left out when absent rather than written as null.
  if (w.kind) put(o, "kind", std::string(rawText(*w.kind)));
  put(o, "code", std::string(rawText(w.code)));
  put(o, "message", w.message);
  return Value(std::move(o));
}
template <>
ImportWarning fromJSON<ImportWarning>(const Value& v) {
  object(v);
  ImportWarning w;
  // An absent kind stays none, but a kind that is present must name a known ImportKind.
  if (auto kind = optText(v, "kind")) {
    w.kind = importKindFrom(*kind);
    if (!w.kind) fail("'kind' is unknown");
  }
  auto code = warningCodeFrom(reqText(v, "code"));
  if (!code) fail("'code' is unknown");
  w.code = *code;
  w.message = reqText(v, "message");
  return w;
}

std::string ImportError::code() const { return kCaseTexts[static_cast<int>(case_)]; }
// Folds the six error cases onto warning codes: notFound becomes empty, and both unreadable and
// cancelled fall through to unreadable.
ImportWarning::Code ImportError::warningCode() const {
  switch (case_) {
    case Case::notFound: return ImportWarning::Code::empty;
    case Case::unsupported: return ImportWarning::Code::unsupported;
    case Case::locked: return ImportWarning::Code::locked;
    case Case::notRunning: return ImportWarning::Code::notRunning;
    default: return ImportWarning::Code::unreadable;
  }
}

// The flag only goes from false to true; nothing here resets it.
void Cancellation::cancel() {
  std::lock_guard guard(lock_);
  flag_ = true;
}
bool Cancellation::isCancelled() const {
  std::lock_guard guard(lock_);
  return flag_;
}
void Cancellation::check() const {
  // Throws a fresh cancelled error, whose message the constructor always sets to "Import
  // cancelled".
  if (isCancelled()) throw ImportError::cancelled();
}

std::string_view rawText(ImportProgress::Phase phase) {
  switch (phase) {
    case ImportProgress::Phase::start: return "start";
    case ImportProgress::Phase::progress: return "progress";
    // Every phase other than start and progress, that is end, lands here.
    default: return "end";
  }
}

// A null progress callback becomes a no-op, so callers can invoke progress without checking it.
// history is kept as given and may stay empty. A chunk size below 1 is raised to 1, so both 0 and
// -5 give 1.
ImportObserver::ImportObserver(int64_t chunkSize, std::function<void(const ImportProgress&)> progress,
                               std::function<void(const std::vector<HistoryEntry>&)> history)
    : progress(progress ? std::move(progress) : [](const ImportProgress&) {}),
      history(std::move(history)),
      chunkSize(chunkSize < 1 ? 1 : chunkSize) {}

const ImportObserver& ImportObserver::silent() {
  // Built once on first use and then shared; it reports nothing, streams no history and uses
  // chunks of 1000.
  static const ImportObserver observer(1000, [](const ImportProgress&) {});
  return observer;
}

// Writes cookieCount_, addressCount_ and cardCount_ but never the lists themselves, so no cookie
// value or card number reaches the JSON.
Value ImportResult::toJSON() const {
  using velto_import::toJSON;
  Value::Object o;
  put(o, "browserId", browserId);
  put(o, "profileId", profileId);
  if (profile) put(o, "profile", toJSON(*profile));
  if (bookmarks) put(o, "bookmarks", toJSON(*bookmarks));
  put(o, "history", toJSON(history));
  put(o, "historyCount", historyCount);
  put(o, "tabs", toJSON(tabs));
  put(o, "tabGroups", toJSON(tabGroups));
  put(o, "credentials", toJSON(credentials));
  put(o, "spaces", toJSON(spaces));
  put(o, "favorites", toJSON(favorites));
  put(o, "favicons", toJSON(favicons));
  if (searchEngine) put(o, "searchEngine", toJSON(*searchEngine));
  putOptional(o, "separateEssentials", separateEssentials);
  if (diaSidebar) put(o, "diaSidebar", toJSON(*diaSidebar));
  // The Arc records are already Values and are stored as they are.
  if (arcRouting) put(o, "arcRouting", *arcRouting);
  if (arcArchive) put(o, "arcArchive", *arcArchive);
  putOptional(o, "arcCachedIcons", arcCachedIcons);
  Value::Array kinds;
  // failed is written as an array of kind strings.
  for (ImportKind k : failed) kinds.push_back(Value(std::string(rawText(k))));
  put(o, "failed", Value(std::move(kinds)));
  put(o, "warnings", toJSON(warnings));
  put(o, "importCore", toJSON(importCore));
  putOptional(o, "vaultToken", vaultToken);
  put(o, "cookieCount", cookieCount_);
  put(o, "addressCount", addressCount_);
  put(o, "cardCount", cardCount_);
  return Value(std::move(o));
}

ImportResult ImportResult::fromJSON(const Value& v) {
  using velto_import::fromJSON;
  object(v);
  // browserId and profileId are required and go straight to the constructor.
  ImportResult r(reqText(v, "browserId"), reqText(v, "profileId"));
  if (const Value* p = optional(v, "profile")) r.profile = fromJSON<ProfileSuggestion>(*p);
  if (const Value* b = optional(v, "bookmarks")) r.bookmarks = fromJSON<BookmarkNode>(*b);
  r.history = reqList<HistoryEntry>(v, "history");
  r.historyCount = reqInt(v, "historyCount");
  r.tabs = reqList<ImportedTab>(v, "tabs");
  r.tabGroups = reqList<ImportedTabGroup>(v, "tabGroups");
  r.credentials = reqList<Credential>(v, "credentials");
  r.spaces = reqList<SpaceSuggestion>(v, "spaces");
  r.favorites = reqList<ImportedTab>(v, "favorites");
  r.favicons = reqList<ImportedFavicon>(v, "favicons");
  if (const Value* s = optional(v, "searchEngine")) r.searchEngine = fromJSON<ImportedSearchEngine>(*s);
  r.separateEssentials = optBool(v, "separateEssentials");
  if (const Value* d = optional(v, "diaSidebar")) r.diaSidebar = fromJSON<DiaSidebarRead>(*d);
  if (const Value* a = optional(v, "arcRouting")) r.arcRouting = *a;
  if (const Value* a = optional(v, "arcArchive")) r.arcArchive = *a;
  r.arcCachedIcons = optInt(v, "arcCachedIcons");
  // Each entry must be a known kind string; a single unknown entry rejects the whole result
  // through fail.
  for (const std::string& k : list<std::string>(required(v, "failed"), "failed")) {
    auto kind = importKindFrom(k);
    if (!kind) fail("'failed' holds an unknown kind");
    r.failed.push_back(*kind);
  }
  r.warnings = reqList<ImportWarning>(v, "warnings");
  r.importCore = reqList<ImportCoreRead>(v, "importCore");
  r.vaultToken = optText(v, "vaultToken");
  // The counts are restored straight into the private fields, so they can differ from the
  // still-empty lists. A later setCookies or appendCookie resets cookieCount_ to the list's size.
  r.cookieCount_ = reqInt(v, "cookieCount");
  r.addressCount_ = reqInt(v, "addressCount");
  r.cardCount_ = reqInt(v, "cardCount");
  return r;
}

}  // namespace velto_import
