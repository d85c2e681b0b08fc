// The blocker's rule lists: the key of a set, looking a set up in the rule-list store or
// compiling it, installing it, sweeping stale lists, and finding the user rules WebKit refuses.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "host/consent_stamp.h"
#include "host/velto_events.h"
#include "webkit/webkit_blocker_files.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_rule_packer.h"

using velto::Value;

namespace {

constexpr const char* kListTag = "[blocker] ";
// Every list the blocker puts in the store starts with this prefix, including the bisection trial
// lists, and removeStale only ever deletes identifiers that carry it, so lists under other names
// are left alone.
constexpr std::string_view kPrefix = "velto-ubol-";

void countList(const std::string& name, const VeltoConsentStamp& stamp) {
  VeltoEvents::emit("webKit.counted", Value(stamp.onto(Value(Value::Object{{"name", name}}))));
}

// Names list i of n for a key, with i counted from zero: key "K", i 0, n 3 gives
// "velto-ubol-K-0of3", so a set's identifiers also tell how many lists make it whole.
std::string identifier(const std::string& key, size_t i, size_t n) {
  return std::string(kPrefix) + key + "-" + std::to_string(i) + "of" + std::to_string(n);
}

std::string joinedIds(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + ids[i];
  return out;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The identifiers of a complete set of lists of `key` among `available`, or none.
std::optional<std::vector<std::string>> completeSet(const std::vector<std::string>& available, const std::string& key) {
  std::string prefix = std::string(kPrefix) + key + "-";
  std::vector<std::string> taken;
  std::set<int64_t> counts;
  for (const auto& id : available) {
    if (!startsWith(id, prefix)) continue;
    taken.push_back(id);
    // The last "of" is taken, so an "of" inside the key doesn't matter; counts that are empty, not
    // all digits or longer than nine digits are skipped, which keeps std::stoll in range.
    size_t of = id.rfind("of");
    if (of == std::string::npos) continue;
    std::string digits = id.substr(of + 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    counts.insert(std::stoll(digits));
  }
  // All matching identifiers must agree on one count: "K-0of3" beside "K-1of2" gives two counts
  // and no set.
  if (counts.size() != 1 || *counts.begin() <= 0) return std::nullopt;
  auto n = static_cast<size_t>(*counts.begin());
  std::set<std::string> expected;
  for (size_t i = 0; i < n; ++i) expected.insert(identifier(key, i, n));
  // The matches must be exactly 0..n-1 of n with nothing extra or repeated; "K-0of3" and "K-1of3"
  // alone fail, and so does a matching identifier without a count, so the caller compiles instead.
  if (std::set<std::string>(taken.begin(), taken.end()) != expected || taken.size() != n) return std::nullopt;
  std::vector<std::string> ordered;
  // Returned in index order so the looked-up lists come back in the order compile gave them.
  for (size_t i = 0; i < n; ++i) ordered.push_back(identifier(key, i, n));
  return ordered;
}

// Answers collected by index from a set of store calls issued together.
struct Collected {
  // Keyed by index so ordered() gives the lists in index order whatever order the store's answers
  // arrive in.
  std::map<size_t, webkit::ContentRuleListRef> lists;
  // Each answer counts this down; only the answer that brings it to zero goes on.
  size_t outstanding = 0;
  bool failed = false;
  std::optional<std::string> firstError;
  std::vector<webkit::ContentRuleListRef> ordered() const {
    std::vector<webkit::ContentRuleListRef> out;
    for (const auto& [index, list] : lists) out.push_back(list);
    return out;
  }
};

}  // namespace

// Combines the bundle's digest, or its version, or "none" without a bundle, with the sorted
// ruleset ids and the user rules' digest, the digest only when user rules exist; the text is
// hashed with SHA-256 and six bytes kept, so the key reads tag, "-f6-", then twelve hex digits.
// Sorting makes the key independent of ruleset order.
std::string WebKitContentBlocker::key(const std::vector<std::string>& rulesets) {
  const Bundled* bundle = bundled();
  std::string tag = bundle ? (bundle->digest ? *bundle->digest : bundle->version) : "none";
  std::vector<std::string> sorted = rulesets;
  std::sort(sorted.begin(), sorted.end());
  std::string text = joinedIds(sorted);
  UserRules user = userRules();
  if (!user.rules.empty()) text += ";" + user.digest;
  auto hash = velto::crypto::sha256(velto::crypto::view(text));
  return tag + "-f6-" + velto::encoding::hexEncode(std::span<const uint8_t>(hash.data(), 6));
}

void WebKitContentBlocker::flushWaiters() {
  // Waiters run only once both the lists and the extras are ready.
  if (!ready || !extrasReady) return;
  // The vector is moved out before any call, so a waiter that adds a new waiter adds it to the
  // emptied vector rather than to the one being walked; clear() then leaves the moved-from vector
  // certainly empty.
  auto taken = std::move(waiters);
  waiters.clear();
  for (auto& waiter : taken)
    if (waiter) waiter();
}

void WebKitContentBlocker::load(const std::vector<std::string>& rulesets, const std::string& key, UserRules user) {
  auto* listStore = store();
  // Without a store nothing is loaded and loadingKey stays as it was.
  if (!listStore) return;
  loadingKey = key;
  std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
  listStore->getAvailableContentRuleListIdentifiers(
      [weak, rulesets, key, user = std::move(user)](std::vector<std::string> available) mutable {
        auto blocker = weak.lock();
        if (!blocker) return;
        // The wanted key changed while the store was answering: this load is dropped and selection
        // starts over for the new key.
        if (key != blocker->desiredKey) {
          blocker->loadingKey.reset();
          blocker->reselect();
          return;
        }
        // A complete stored set is only looked up; anything less is compiled afresh under the same
        // key.
        if (auto set = completeSet(available, key)) return blocker->lookUp(std::move(*set), key, rulesets, std::move(user));
        blocker->setReady();
        blocker->compile(rulesets, key, std::move(user));
      });
}

void WebKitContentBlocker::lookUp(std::vector<std::string> identifiers, const std::string& key,
                                  const std::vector<std::string>& rulesets, UserRules user) {
  // Every lookup is issued at once and the answers are gathered by index.
  auto collected = std::make_shared<Collected>();
  collected->outstanding = identifiers.size();
  std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
  // The user rules are moved once into shared storage that every lookup callback holds.
  auto shared = std::make_shared<UserRules>(std::move(user));
  for (size_t i = 0; i < identifiers.size(); ++i) {
    store()->lookUpContentRuleList(identifiers[i], [=](webkit::ContentRuleListRef list, std::optional<std::string>) {
      if (list) collected->lists[i] = list;
      else collected->failed = true;
      if (--collected->outstanding) return;
      auto blocker = weak.lock();
      if (!blocker) return;
      // One missing list is enough to compile the whole set again rather than mixing stored and
      // new lists.
      if (collected->failed) {
        blocker->setReady();
        blocker->compile(rulesets, key, *shared);
        return;
      }
      blocker->finishLoading(key, collected->ordered());
    });
  }
}

// A ruleset whose ".rules" file can't be read is skipped without notice, so the result may be
// empty; the packer splits the texts together with the user rules into the texts of separate
// lists.
std::vector<std::string> WebKitContentBlocker::assemble(const std::vector<std::string>& rulesets, const std::string& from,
                                                        const std::vector<WebKitUserFilters::NetworkRule>& user) {
  std::vector<std::string> texts;
  for (const auto& id : rulesets)
    if (auto text = WebKitBlockerFiles::readText(velto::files::joinPath(from, id + ".rules"))) texts.push_back(std::move(*text));
  return WebKitRulePacker::lists(texts, user);
}

void WebKitContentBlocker::compile(const std::vector<std::string>& rulesets, const std::string& key, UserRules user) {
  // Without a store or a rules directory the load ends as a failure for this key.
  if (!store() || !rulesDirectory) return finishLoading(key, std::nullopt);
  auto began = foundation::Clock::now();
  auto stamp = std::make_shared<VeltoConsentStamp>(VeltoConsentStamp::begin());
  std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
  auto shared = std::make_shared<UserRules>(std::move(user));
  std::string directory = *rulesDirectory;
  // Reading and packing run on a utility queue; the store calls and every change to the blocker
  // happen back on the main queue.
  dispatch::Queue::global(dispatch::QoS::utility).async([=] {
    auto texts = std::make_shared<std::vector<std::string>>(assemble(rulesets, directory, shared->rules));
    dispatch::Queue::main().async([=] {
      auto blocker = weak.lock();
      if (!blocker) return;
      // No list text at all counts as a failed load, with the ruleset ids in lastError.
      if (texts->empty()) {
        blocker->lastError = "no rules for " + joinedIds(rulesets);
        return blocker->finishLoading(key, std::nullopt);
      }
      auto collected = std::make_shared<Collected>();
      collected->outstanding = texts->size();
      size_t n = texts->size();
      for (size_t i = 0; i < n; ++i) {
        blocker->store()->compileContentRuleList(
            identifier(key, i, n), (*texts)[i],
            [=](webkit::ContentRuleListRef list, std::optional<std::string> error) {
              // Only the first compile error is kept; later ones are dropped.
              if (list) collected->lists[i] = list;
              else if (!collected->firstError) collected->firstError = error.value_or("failed");
              if (--collected->outstanding) return;
              // The time runs from before the files were read, so it includes reading and packing.
              blocker->lastCompileMs = std::chrono::duration<double, std::milli>(foundation::Clock::now() - began).count();
              if (collected->firstError) {
                velto::log::line(kListTag, "WebKit rules didn't compile: " + *collected->firstError);
                countList(shared->rules.empty() ? "blockerCompileFailed" : "blockerUserFiltersFailed", *stamp);
                // With no user rules the shipped rules themselves failed and the load fails; with
                // user rules, bisection looks for the ones WebKit refuses.
                if (shared->rules.empty()) {
                  blocker->lastError = collected->firstError;
                  return blocker->finishLoading(key, std::nullopt);
                }
                return blocker->isolateUncompiled(*shared, *collected->firstError, key);
              }
              char line[64];
              std::snprintf(line, sizeof line, "%.0f", blocker->lastCompileMs);
              velto::log::line(kListTag, "WebKit rules for " + joinedIds(rulesets) + " compiled in " + line + " ms");
              // Success still carries over any error recorded against the current user filters.
              blocker->lastError = blocker->userFiltersError();
              // Taken before finishLoading, since install overwrites listsKey.
              std::string previous = blocker->listsKey;
              blocker->finishLoading(key, collected->ordered());
              // Stale lists are swept only when this key was installed, which finishLoading does
              // only if the key is still the wanted one.
              if (blocker->listsKey == key) {
                std::set<std::string> keeping;
                for (size_t k = 0; k < n; ++k) keeping.insert(identifier(key, k, n));
                blocker->removeStale(keeping, previous);
              }
            });
      }
    });
  });
}

void WebKitContentBlocker::finishLoading(const std::string& key, std::optional<std::vector<webkit::ContentRuleListRef>> found) {
  // Failure records the key in failedKey; success installs only for the wanted key; either way
  // selection reruns while the wanted and installed keys differ.
  loadingKey.reset();
  if (found) {
    if (key == desiredKey) install(key, std::move(*found));
  } else {
    failedKey = key;
  }
  setReady();
  if (desiredKey != listsKey) reselect();
}

void WebKitContentBlocker::install(const std::string& key, std::vector<webkit::ContentRuleListRef> installed) {
  listsKey = key;
  lists = std::move(installed);
  setReady();
  // Every attached page's controller receives the new lists.
  applyEverywhere();
}

void WebKitContentBlocker::removeStale(const std::set<std::string>& keeping, const std::string& previous) {
  auto* listStore = store();
  if (!listStore) return;
  // An empty previous key protects nothing beyond `keeping`.
  std::string previousPrefix = previous.empty() ? "" : std::string(kPrefix) + previous + "-";
  std::weak_ptr<WebKitContentBlocker> weak = weak_from_this();
  listStore->getAvailableContentRuleListIdentifiers([weak, keeping, previousPrefix](std::vector<std::string> available) {
    auto blocker = weak.lock();
    if (!blocker || !blocker->store()) return;
    for (const auto& id : available) {
      // With keeping "velto-ubol-K-0of2" and "velto-ubol-K-1of2" and previous "P",
      // "velto-ubol-P-0of1" stays while "velto-ubol-Q-0of1" and a leftover "velto-ubol-check-3"
      // are removed; the removal results are ignored.
      if (!startsWith(id, kPrefix) || keeping.count(id)) continue;
      if (!previousPrefix.empty() && startsWith(id, previousPrefix)) continue;
      blocker->store()->removeContentRuleList(id, [](std::optional<std::string>) {});
    }
  });
}

// ---- isolating the user rules WebKit refuses

namespace {

// One bisection's state, shared by its chain of asynchronous trials; digest is the user filters'
// digest at the start, compared at the end to see whether they changed meanwhile.
struct Isolation {
  WebKitContentBlocker::UserRules user;
  std::string error;
  std::string key;
  std::string digest;
  std::vector<std::string> alreadyRejected;
  WebKitRuleBisect bisect;
  int64_t trials = 0;
};

void step(const std::weak_ptr<WebKitContentBlocker>& weak, const std::shared_ptr<Isolation>& isolation);

void finish(WebKitContentBlocker& blocker, Isolation& isolation) {
  const auto& rules = isolation.user.rules;
  std::vector<std::string> rejected;
  // Indices the bisection settled on are mapped back to the rules' JSON; if it settled on none,
  // every user rule is reported as rejected.
  for (int64_t index : isolation.bisect.rejected()) rejected.push_back(rules[static_cast<size_t>(index)].json);
  if (rejected.empty())
    for (const auto& rule : rules) rejected.push_back(rule.json);
  velto::log::line(kListTag, std::to_string(rejected.size()) + " of " + std::to_string(rules.size()) +
                                 " user filters didn't compile (" + std::to_string(isolation.trials) + " checks)");
  countList("blockerUserFiltersIsolated", VeltoConsentStamp::begin());
  // Rejections are recorded only if the user filters are still those being checked, appended to
  // the ones already recorded under that digest; the load of the key ends as a failure either way.
  if (blocker.userFilters.digest == isolation.digest) {
    std::vector<std::string> recorded = isolation.alreadyRejected;
    recorded.insert(recorded.end(), rejected.begin(), rejected.end());
    blocker.reject(isolation.digest, isolation.error, std::move(recorded));
    blocker.lastError = blocker.userFiltersError().value_or(isolation.error);
  }
  blocker.finishLoading(isolation.key, std::nullopt);
}

void step(const std::weak_ptr<WebKitContentBlocker>& weak, const std::shared_ptr<Isolation>& isolation) {
  auto blocker = weak.lock();
  if (!blocker) return;
  auto& bisect = isolation->bisect;
  // Stops once the attempt limit is reached or no ranges remain to try.
  if (bisect.attempts >= bisect.limit || bisect.pending.empty()) return finish(*blocker, *isolation);
  // Trials run one at a time on the last pending range; record() decides which ranges come next.
  WebKitRuleBisect::Range range = bisect.pending.back();
  std::string trial = std::string(kPrefix) + "check-" + std::to_string(++isolation->trials);
  dispatch::Queue::global(dispatch::QoS::utility).async([weak, isolation, range, trial] {
    const auto* first = isolation->user.rules.data();
    // The trial list holds the rules from range.lower up to range.upper, packed off the main
    // queue.
    auto text = std::make_shared<std::string>(WebKitRulePacker::list(first + range.lower, first + range.upper));
    dispatch::Queue::main().async([weak, isolation, range, trial, text] {
      auto blocker = weak.lock();
      if (!blocker) return;
      auto* listStore = blocker->store();
      if (!listStore) return finish(*blocker, *isolation);
      listStore->compileContentRuleList(
          trial, *text, [weak, isolation, range, trial](webkit::ContentRuleListRef list, std::optional<std::string>) {
            auto blocker = weak.lock();
            if (!blocker) return;
            // The trial list is removed straight after compiling; only whether it compiled
            // matters.
            if (auto* listStore = blocker->store()) listStore->removeContentRuleList(trial, [](std::optional<std::string>) {});
            isolation->bisect.record(range, list != nullptr);
            step(weak, isolation);
          });
    });
  });
}

}  // namespace

void WebKitContentBlocker::isolateUncompiled(UserRules user, const std::string& error, const std::string& key) {
  if (!store()) return finishLoading(key, std::nullopt);
  auto isolation = std::make_shared<Isolation>();
  isolation->digest = userFilters.digest;
  // Rejections already recorded for the same digest are carried along so finish adds to them
  // rather than replacing them.
  if (rejectedUserFilters && rejectedUserFilters->digest == isolation->digest && rejectedUserFilters->rules)
    isolation->alreadyRejected = *rejectedUserFilters->rules;
  // The bisection starts over the whole count of user rules.
  isolation->bisect = WebKitRuleBisect::over(static_cast<int64_t>(user.rules.size()));
  isolation->user = std::move(user);
  isolation->error = error;
  isolation->key = key;
  step(weak_from_this(), isolation);
}
