/*
 * Runs the deletion of the personal profile as a fixed chain of named asynchronous steps. Each
 * step gets a Done callback, and the next step starts only after that callback fires.
 * deleteDefault fills a shared Run, and runStep walks it, recording the name of each step that
 * reports false. Most steps follow one pattern through clearEach and forEach: list the store,
 * delete its entries one at a time, then list it again and succeed only if the list is empty.
 * Replies from the single deletions are ignored, so only the confirming read decides. Zoom levels
 * differ: they are polled on the main queue until they empty or the checks run out.
 */
#include "pages/profile_data.h"

#include <chrono>
#include <memory>
#include <utility>

#include "base/value.h"
#include "host/velto_services.h"
#include "platform/foundation/dispatch.h"

namespace ProfileData {

namespace {

using velto::Value;
using Done = std::function<void(bool)>;
using Step = std::function<void(Done)>;
using Listing = std::function<void(std::function<void(Value::Object)>)>;
using Clear = std::function<void(const Value::Object& entry, std::function<void()> next)>;

// Every service call in this file passes this one name, so all steps act on the same profile.
const std::string kProfile;  // the personal profile

// A listing reply: an error, or anything but an object, reads as the empty object.
VeltoServices::Reply asListing(std::function<void(Value::Object)> done) {
  // Because a failed listing becomes an object without the expected key, clearEach's listOfObjects
  // check rejects it and the step fails without deleting anything.
  return [done](Value result, std::optional<std::string> error) {
    done(!error && result.isObject() ? result.asObject() : Value::Object());
  };
}

// A missing or non-string field gives an empty string, and the delete call is still sent with it.
std::string text(const Value::Object& entry, std::string_view key) {
  const Value* value = entry.find(key);
  return value && value->isString() ? value->asString() : std::string();
}

// Runs body on each item in order, starting the next only when body calls its continuation. The
// shared vector keeps the items alive while the calls are in flight. A body that never continues
// stops the walk, and then never runs.
template <typename T>
void forEach(std::shared_ptr<const std::vector<T>> items, size_t index,
             std::function<void(const T&, std::function<void()>)> body, std::function<void()> then) {
  // An empty vector goes straight to then.
  if (index >= items->size()) return then();
  body((*items)[index], [items, index, body, then] { forEach(items, index + 1, body, then); });
}

// An empty array passes, and only a list that passes may have asObject called on each element.
bool listOfObjects(const Value* value) {
  if (!value || !value->isArray()) return false;
  for (const Value& element : value->asArray())
    if (!element.isObject()) return false;
  return true;
}

// A missing key or a non-array counts as not empty, so an unreadable confirming listing fails the
// step.
bool emptyList(const Value::Object& listing, std::string_view key) {
  const Value* value = listing.find(key);
  return value && value->isArray() && value->asArray().empty();
}

// Success rests only on the second listing. For example, an entry whose delete reply was an error
// still passes if it no longer shows up when read again.
void clearEach(Listing list, std::string key, Done done, Clear clear) {
  list([list, key, done, clear](Value::Object listing) {
    const Value* entries = listing.find(key);
    if (!listOfObjects(entries)) return done(false);
    auto items = std::make_shared<std::vector<Value::Object>>();
    // The entries are copied out of the listing so they outlive this callback while the deletions
    // run one after another.
    for (const Value& entry : entries->asArray()) items->push_back(entry.asObject());
    forEach<Value::Object>(items, 0, clear, [list, key, done] {
      list([key, done](Value::Object again) { done(emptyList(again, key)); });
    });
  });
}

// A single non-string element discards the whole list, so no origin from that reply is acted on.
std::vector<std::string> textList(const Value::Object& reply, std::string_view key) {
  std::vector<std::string> list;
  const Value* value = reply.find(key);
  if (!value || !value->isArray()) return list;
  for (const Value& element : value->asArray()) {
    if (!element.isString()) return {};
    list.push_back(element.asString());
  }
  return list;
}

// This is true only for a present array of strings that is empty, so a missing key reads as data
// left.
bool emptyTextList(const Value::Object& reply, std::string_view key) {
  const Value* value = reply.find(key);
  if (!value || !value->isArray()) return false;
  for (const Value& element : value->asArray())
    if (!element.isString()) return false;
  return value->asArray().empty();
}

// Feeds clearEach only the extensions that are enabled and that the user may change. As a result,
// the confirming read ignores ones that must stay enabled. For example, with a enabled, b enabled
// with mayModify false, and c disabled, only a is listed and disabled.
void runningExtensions(std::function<void(Value::Object)> completion) {
  VeltoServices::listExtensions(kProfile, asListing([completion](Value::Object listing) {
    const Value* extensions = listing.find("extensions");
    if (!listOfObjects(extensions)) return completion(Value::Object());
    Value::Array kept;
    for (const Value& extension : extensions->asArray()) {
      const Value* mayModify = extension.asObject().find("mayModify");
      const Value* enabled = extension.asObject().find("enabled");
      // When mayModify is absent or not a bool, the extension counts as modifiable. Only an
      // explicit false protects it.
      bool modifiable = !mayModify || !mayModify->isBool() || mayModify->asBool();
      if (modifiable && enabled && enabled->isBool() && enabled->asBool()) kept.push_back(extension);
    }
    completion(Value::Object{{"extensions", Value(std::move(kept))}});
  }));
}

// Runs in two phases: first saved passwords, then the never-save origins. The second phase runs
// even when the first failed, and the step passes only if both lists read back empty.
void deletePasswords(Done done) {
  Listing list = [](auto got) { VeltoServices::listPasswords(kProfile, asListing(got)); };
  Clear clear = [](const Value::Object& entry, std::function<void()> next) {
    VeltoServices::deletePassword(kProfile, text(entry, "origin"), text(entry, "username"),
                                  [next](Value, std::optional<std::string>) { next(); });
  };
  clearEach(list, "passwords", [done](bool passwordsGone) {
    VeltoServices::neverSaveOrigins(kProfile, asListing([done, passwordsGone](Value::Object reply) {
      // A malformed reply gives no origins to release, and the confirming read alone decides the
      // result.
      auto origins = std::make_shared<const std::vector<std::string>>(textList(reply, "origins"));
      forEach<std::string>(
          origins, 0,
          [](const std::string& origin, std::function<void()> next) {
            VeltoServices::allowSaving(kProfile, origin, [next](Value, std::optional<std::string>) { next(); });
          },
          [done, passwordsGone] {
            VeltoServices::neverSaveOrigins(kProfile, asListing([done, passwordsGone](Value::Object again) {
              done(passwordsGone && emptyTextList(again, "origins"));
            }));
          });
    }));
  }, clear);
}

// This is the same rule as textList, applied to a bare array reply: one non-string element empties
// the list.
std::vector<std::string> originList(const Value& result) {
  std::vector<std::string> list;
  if (!result.isArray()) return list;
  for (const Value& element : result.asArray()) {
    if (!element.isString()) return {};
    list.push_back(element.asString());
  }
  return list;
}

// If the first read errors, no origin is reset, and the step goes straight to the confirming read.
void resetSiteSettings(Done done) {
  VeltoServices::siteSettingsOrigins(kProfile, [done](Value result, std::optional<std::string> error) {
    auto origins = std::make_shared<const std::vector<std::string>>(error ? std::vector<std::string>()
                                                                          : originList(result));
    forEach<std::string>(
        origins, 0,
        [](const std::string& origin, std::function<void()> next) {
          // The reset reply is ignored, and the second origins read judges the outcome.
          VeltoServices::call("vc_site_settings_reset", kProfile, Value::Object{{"origin", origin}},
                              [next](Value::Object) { next(); });
        },
        [done] {
          VeltoServices::siteSettingsOrigins(kProfile, [done](Value again, std::optional<std::string> error) {
            // An engine that can't answer hasn't shown that the settings are gone.
            done(!error && again.isArray() && again.asArray().empty());
          });
        });
  });
}

// With attempts 0 through 20 there are at most 21 reads, 100 ms apart, so the step waits about two
// seconds before it gives up.
constexpr int kZoomChecks = 20;

void checkZoom(int attempt, Done done) {
  VeltoServices::zoomLevels(kProfile, [attempt, done](Value levels, std::optional<std::string> error) {
    // An error reply shows nothing about the levels, so it counts as levels left.
    if (!error && levels.isObject() && levels.asObject().empty()) return done(true);
    // Once attempt reaches kZoomChecks, the step reports the levels as left.
    if (attempt >= kZoomChecks) return done(false);
    dispatch::Queue::main().after(std::chrono::milliseconds(100), [attempt, done] { checkZoom(attempt + 1, done); });
  });
}

// setZoom gives no completion, so the step cannot know when the writes land. It therefore resets
// every listed host to 1.0 and then polls the level list until it is empty.
void resetZoom(Done done) {
  VeltoServices::zoomLevels(kProfile, asListing([done](Value::Object levels) {
    for (const auto& [host, factor] : levels) VeltoServices::setZoom(1.0, kProfile, host);
    checkZoom(0, done);
  }));
}

// This is the state shared by all steps. Every Done callback keeps it alive, so it outlives
// deleteDefault's return. failed gains names in step order.
struct Run {
  std::vector<std::pair<std::string, Step>> steps;
  std::vector<std::string> failed;
  std::function<void(std::vector<std::string>)> completion;
};

// The completion is moved out before it is called, so the Run keeps no copy once the chain ends.
void runStep(std::shared_ptr<Run> run, size_t index) {
  if (index >= run->steps.size()) {
    auto completion = std::move(run->completion);
    completion(std::move(run->failed));
    return;
  }
  run->steps[index].second([run, index](bool ok) {
    // The step's own name is recorded, and the chain always moves on, so one failure does not skip
    // later steps.
    if (!ok) run->failed.push_back(run->steps[index].first);
    runStep(run, index + 1);
  });
}

}  // namespace

// The order of the vector is the order in which the steps run and in which failures are named.
void deleteDefault(std::function<void(std::vector<std::string>)> completion) {
  auto run = std::make_shared<Run>();
  run->completion = std::move(completion);
  run->steps = {
      {"history, cookies and cache",
       [](Done done) {
         // This step has no read-back, so success means only that the service returned no error.
         VeltoServices::clearBrowsingData(kProfile, Value::Array{"history", "siteData", "cache", "downloads"}, 0,
                                          [done](std::optional<std::string> error) { done(!error); });
       }},
      {"autocomplete entries",
       [](Done done) {
         // The step needs an ok field that is the bool true. A missing ok, or one of any other
         // type, fails it.
         VeltoServices::call("vc_browsing_data_clear", kProfile,
                             Value::Object{{"types", Value::Array{"formData", "siteSettings"}}},
                             [done](Value::Object reply) {
                               const Value* ok = reply.find("ok");
                               done(ok && ok->isBool() && ok->asBool());
                             });
       }},
      {"passwords", deletePasswords},
      {"addresses",
       [](Done done) {
         // Uses the clearEach pattern on the address list, deleting each entry by its id.
         clearEach([](auto got) { VeltoServices::addresses(kProfile, asListing(got)); }, "addresses", done,
                   [](const Value::Object& entry, std::function<void()> next) {
                     VeltoServices::deleteAutofillEntry(text(entry, "id"), kProfile,
                                                        [next](Value, std::optional<std::string>) { next(); });
                   });
       }},
      {"cards",
       [](Done done) {
         // Uses the same pattern as addresses, on the card list.
         clearEach([](auto got) { VeltoServices::cards(kProfile, asListing(got)); }, "cards", done,
                   [](const Value::Object& entry, std::function<void()> next) {
                     VeltoServices::deleteAutofillEntry(text(entry, "id"), kProfile,
                                                        [next](Value, std::optional<std::string>) { next(); });
                   });
       }},
      {"extensions",
       [](Done done) {
         // Disables rather than removes, and the filtered listing decides success.
         clearEach(runningExtensions, "extensions", done, [](const Value::Object& entry, std::function<void()> next) {
           VeltoServices::setExtension(text(entry, "id"), false, kProfile,
                                       [next](Value, std::optional<std::string>) { next(); });
         });
       }},
      {"site settings", resetSiteSettings},
      {"zoom levels", resetZoom},
  };
  // The callbacks hold the Run, so the chain carries on after this function returns.
  runStep(run, 0);
}

}  // namespace ProfileData
