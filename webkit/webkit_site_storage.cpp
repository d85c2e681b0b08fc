/*
 * Reads and writes localStorage for origins by running scripts in one hidden web view per profile.
 * read and write turn requests into Jobs, and enqueue puts them on the profile's Reader. runNext
 * starts the next Job: it loads a blank document under the Job's origin, or reuses one already
 * loaded. didFinishNavigation then hands it to evaluate, whose callback ends the Job and starts
 * the next. A generation number ties watchdog timers and script callbacks to the Job they were
 * made for, and an idle number does the same for idle-close timers. close ends the running and
 * queued Jobs with nothing.
 */
#include "webkit/webkit_site_storage.h"

#include <chrono>
#include <set>

#include "base/json.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_site_data.h"

namespace {

using velto::Value;

// Truncates toward zero: 1.0 s gives 1000 ms.
std::chrono::milliseconds millis(double seconds) { return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)); }

bool twoStrings(const Value& pair) {
  return pair.isArray() && pair.asArray().size() == 2 && pair.asArray()[0].isString() && pair.asArray()[1].isString();
}

}  // namespace

// Runs as a function body with a `limit` argument. A lone surrogate makes isWellFormed false, or
// makes encodeURIComponent throw where isWellFormed is missing; either way the whole read gives
// null. The size counts UTF-16 code units via length, so a 1,500,000-unit key with a 600,000-unit
// value passes the limit of 2,000,000 and gives null. Null keys or values, from entries removed
// mid-loop, are skipped.
const char* WebKitSiteStorage::readScript() {
  return R"JS(
  const wellFormed = (text) => {
    if (typeof text.isWellFormed === 'function') return text.isWellFormed();
    try { encodeURIComponent(text); return true; } catch (e) { return false; }
  };
  const items = [];
  let size = 0;
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key === null) continue;
    const value = localStorage.getItem(key);
    if (value === null) continue;
    if (!wellFormed(key) || !wellFormed(value)) return null;
    size += key.length + value.length;
    if (size > limit) return null;
    items.push([key, value]);
  }
  return items;)JS";
}

// Counts each setItem or removeItem that returns; a call that throws, such as on a full quota, is
// skipped and not counted. Removing an absent key doesn't throw, so it still counts.
const char* WebKitSiteStorage::writeScript() {
  return R"JS(
  let count = 0;
  for (const [key, value] of set) {
    try { localStorage.setItem(key, value); count++; } catch (e) {}
  }
  for (const key of remove) {
    try { localStorage.removeItem(key); count++; } catch (e) {}
  }
  return count;)JS";
}

std::optional<Value::Array> WebKitSiteStorage::pairsOf(const Value& answer) {
  if (!answer.isArray()) return std::nullopt;
  Value::Array pairs;
  for (const Value& pair : answer.asArray())
    if (twoStrings(pair)) pairs.push_back(pair);
  return pairs;
}

std::pair<Value::Array, Value::Array> WebKitSiteStorage::changesOf(const Value& entry) {
  Value::Array set, remove;
  if (!entry.isObject()) return {set, remove};
  if (const Value* list = entry.asObject().find("set"); list && list->isArray())
    for (const Value& pair : list->asArray())
      if (twoStrings(pair)) set.push_back(pair);
  if (const Value* list = entry.asObject().find("remove"); list && list->isArray())
    for (const Value& key : list->asArray())
      if (key.isString()) remove.push_back(key);
  return {set, remove};
}

void WebKitSiteStorage::read(const std::string& profile, const webkit::WebsiteDataStoreRef& store,
                             const std::vector<std::string>& origins, std::function<void(Value::Object)> completion) {
  std::set<std::string> wanted;
  // URLs with no origin are dropped, and URLs that give the same origin share one job.
  for (const std::string& url : origins)
    if (auto origin = WebKitSiteData::origin(url)) wanted.insert(*origin);
  // With nothing to read, completion runs synchronously with an empty object.
  if (wanted.empty()) return completion({});
  auto result = std::make_shared<Value::Object>();
  auto group = std::make_shared<dispatch::Group>();
  for (const std::string& origin : wanted) {
    group->enter();
    enqueue(profile, store,
            Job{origin + "/", readScript(), {{"limit", kReadLimit}}, [result, group, origin](std::optional<Value> answer) {
                  auto pairs = answer ? pairsOf(*answer) : std::nullopt;
                  // A failed, stalled or non-list answer stores null for the origin, so every
                  // wanted origin has a key.
                  result->set(origin, pairs ? Value(std::move(*pairs)) : Value());
                  group->leave();
                }});
  }
  // The group fires on the main queue once every job has called done, including jobs that ended
  // synchronously inside enqueue.
  group->notify(dispatch::Queue::main(), [result, completion] { completion(*result); });
}

void WebKitSiteStorage::write(const std::string& profile, const webkit::WebsiteDataStoreRef& store,
                              const Value::Object& writes, std::function<void(int64_t)> completion) {
  auto counted = std::make_shared<int64_t>(0);
  auto group = std::make_shared<dispatch::Group>();
  for (const auto& [url, entry] : writes) {
    auto origin = WebKitSiteData::origin(url);
    // Unlike read, two URLs with one origin make two jobs, each with its own changes.
    if (!origin || !entry.isObject()) continue;
    auto [set, remove] = changesOf(entry);
    if (set.empty() && remove.empty()) continue;
    group->enter();
    enqueue(profile, store,
            Job{*origin + "/", writeScript(), {{"set", Value(std::move(set))}, {"remove", Value(std::move(remove))}},
                [counted, group](std::optional<Value> answer) {
                  // A missing or non-numeric answer adds nothing, so the total counts only changes
                  // from scripts that ran to the end.
                  if (answer && answer->isNumber()) *counted += answer->asInt();
                  group->leave();
                }});
  }
  group->notify(dispatch::Queue::main(), [counted, completion] { completion(*counted); });
}

void WebKitSiteStorage::enqueue(const std::string& profile, const webkit::WebsiteDataStoreRef& store, Job job) {
  std::shared_ptr<Reader> found = reader(profile, store);
  if (!found) return job.done(std::nullopt);  // no display: no page to run it in
  // Zeroing idle disarms any pending idle close, whose timer compares this number.
  found->idle = 0;
  found->queue.push_back(std::move(job));
  runNext(profile);
}

std::shared_ptr<WebKitSiteStorage::Reader> WebKitSiteStorage::reader(const std::string& profile,
                                                                     const webkit::WebsiteDataStoreRef& store) {
  if (auto it = readers_.find(profile); it != readers_.end()) {
    // A profile whose data store changed gets a new view. close ends the old view's jobs with
    // nothing first.
    if (it->second->store == store) return it->second;
    close(profile);
  }
  auto configuration = std::make_shared<webkit::WKWebViewConfiguration>();
  configuration->websiteDataStore = store;
  // Requiring a user action for audio and video keeps the hidden page from playing media.
  configuration->mediaTypesRequiringUserActionForPlayback =
      webkit::WKAudiovisualMediaTypes::audio | webkit::WKAudiovisualMediaTypes::video;
  auto view = webkit::WKWebView::make({{0, 0}, {0, 0}}, configuration);
  if (!view) return nullptr;
  // The delegate is held weakly, so the view doesn't keep this object alive.
  view->setNavigationDelegate(weak_from_this());
  auto made = std::make_shared<Reader>();
  made->view = view;
  made->store = store;
  readers_[profile] = made;
  return made;
}

void WebKitSiteStorage::runNext(const std::string& profile) {
  auto it = readers_.find(profile);
  // Only one job runs per profile; a later one waits until the callback of the running one calls
  // runNext.
  if (it == readers_.end() || it->second->running) return;
  std::shared_ptr<Reader> reader = it->second;
  // An empty queue arms the idle close instead.
  if (reader->queue.empty()) return scheduleClose(profile, reader);
  reader->running = std::move(reader->queue.front());
  reader->queue.erase(reader->queue.begin());
  // A new generation per job lets the watchdog and the script callback recognise a job that has
  // since ended.
  int64_t generation = ++reader->generation;
  std::weak_ptr<WebKitSiteStorage> weak = weak_from_this();
  // The watchdog closes the whole reader, ending queued jobs too, if the same job is still running
  // when it fires. A view that has never finished a load gets 10 s, because its web process has to
  // start.
  dispatch::Queue::main().after(millis(reader->loadedOnce ? kJobSeconds : kFirstJobSeconds), [weak, profile, generation] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->readers_.find(profile);
    if (found != self->readers_.end() && found->second->generation == generation && found->second->running)
      self->close(profile);
  });
  const std::string& origin = reader->running->origin;
  // If the same origin's document is still shown, the script runs at once, skipping a load.
  if (reader->loadedOrigin == origin && reader->view->URL() == origin) return evaluate(profile, reader, generation);
  reader->loadedOrigin.reset();
  // The blank document is loaded with the origin as its base URL, so no request is sent.
  // didFinishNavigation continues the job.
  reader->view->loadHTMLString(kBlankDocument, origin);
}

void WebKitSiteStorage::evaluate(const std::string& profile, const std::shared_ptr<Reader>& reader, int64_t generation) {
  const Job& job = *reader->running;
  std::string names, values;
  for (const auto& [name, value] : job.arguments) {
    names += (names.empty() ? "" : ",") + name;
    values += (values.empty() ? "" : ",") + velto::JSONText(value);
  }
  // Arguments become parameters and JSON literals in one loop, so names and values line up:
  // {"limit": 2000000} gives "(function(limit){…\n})(2000000)". The newline keeps a trailing line
  // comment in the body from swallowing the closing brace.
  std::string script = "(function(" + names + "){" + job.script + "\n})(" + values + ")";
  std::weak_ptr<WebKitSiteStorage> weak = weak_from_this();
  std::weak_ptr<Reader> weakReader = reader;
  reader->view->evaluateJavaScript(
      script, webkit::WKContentWorld::page(),
      [weak, weakReader, profile, generation](Value result, std::optional<std::string> error) {
        auto self = weak.lock();
        auto reader = weakReader.lock();
        if (!self || !reader) return;
        auto found = self->readers_.find(profile);
        // A result for a closed or replaced reader, a later generation or a job already ended by
        // close is dropped, so done never runs twice.
        if (found == self->readers_.end() || found->second != reader || reader->generation != generation ||
            !reader->running)
          return;
        Job job = std::move(*reader->running);
        reader->running.reset();
        // A script error ends the job with nothing rather than a value.
        job.done(error ? std::nullopt : std::optional<Value>(std::move(result)));
        self->runNext(profile);
      });
}

void WebKitSiteStorage::scheduleClose(const std::string& profile, const std::shared_ptr<Reader>& reader) {
  // Each arming takes a fresh number, and enqueue or close reset idle to 0. An older timer whose
  // number no longer matches does nothing.
  uint64_t armed = ++lastIdle_;
  reader->idle = armed;
  std::weak_ptr<WebKitSiteStorage> weak = weak_from_this();
  std::weak_ptr<Reader> weakReader = reader;
  dispatch::Queue::main().after(millis(kIdleSeconds), [weak, weakReader, profile, armed] {
    auto self = weak.lock();
    auto reader = weakReader.lock();
    if (!self || !reader || reader->idle != armed) return;
    auto found = self->readers_.find(profile);
    // The timer also checks for work, in case something arrived without re-arming.
    if (found == self->readers_.end() || found->second != reader || reader->running || !reader->queue.empty()) return;
    self->close(profile);
  });
}

void WebKitSiteStorage::close(const std::string& profile) {
  auto it = readers_.find(profile);
  if (it == readers_.end()) return;
  std::shared_ptr<Reader> reader = it->second;
  // The reader leaves the map before any done runs. A job enqueued from done builds a fresh
  // reader, and pending timers and script callbacks fail their map check.
  readers_.erase(it);
  reader->idle = 0;
  WebKitHub::close(*reader->view);
  if (reader->running) {
    Job job = std::move(*reader->running);
    reader->running.reset();
    job.done(std::nullopt);
  }
  // The queue is moved out first, so jobs added while these callbacks run are not ended with them.
  std::vector<Job> queued = std::move(reader->queue);
  reader->queue.clear();
  for (Job& job : queued) job.done(std::nullopt);
}

std::optional<std::pair<std::string, std::shared_ptr<WebKitSiteStorage::Reader>>> WebKitSiteStorage::owner(
    const webkit::WKWebView& view) const {
  for (const auto& [profile, reader] : readers_)
    if (reader->view.get() == &view) return std::make_pair(profile, reader);
  return std::nullopt;
}

void WebKitSiteStorage::decidePolicyForNavigationAction(webkit::WKWebView& view, const webkit::WKNavigationAction& action,
                                                        std::function<void(webkit::WKNavigationActionPolicy)> decide) {
  auto found = owner(view);
  // Only the running job's own main-frame load is allowed. Links, redirects, script navigations,
  // new windows and views this object doesn't own are cancelled, so the page can't leave its
  // origin.
  bool allowed = found && action.targetsMainFrame && !action.opensNewWindow && found->second->running &&
                 action.request.url == found->second->running->origin;
  decide(allowed ? webkit::WKNavigationActionPolicy::allow : webkit::WKNavigationActionPolicy::cancel);
}

void WebKitSiteStorage::didFinishNavigation(webkit::WKWebView& view) {
  auto found = owner(view);
  // A finish for any other URL is ignored; only the job's own load continues it.
  if (!found || !found->second->running || view.URL() != found->second->running->origin) return;
  found->second->loadedOrigin = found->second->running->origin;
  // loadedOnce switches later jobs to the 1 s watchdog, and loadedOrigin allows the next job for
  // this origin to skip its load.
  found->second->loadedOnce = true;
  evaluate(found->first, found->second, found->second->generation);
}

void WebKitSiteStorage::didFailNavigation(webkit::WKWebView& view, const webkit::NSError&) { failRunning(view); }

void WebKitSiteStorage::failRunning(webkit::WKWebView& view) {
  auto found = owner(view);
  if (!found || !found->second->running) return;
  Job job = std::move(*found->second->running);
  found->second->running.reset();
  // Forgetting the loaded origin makes the next job reload the document.
  found->second->loadedOrigin.reset();
  job.done(std::nullopt);
  runNext(found->first);
}
