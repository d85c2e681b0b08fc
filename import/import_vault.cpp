/*
 * Holds each import's cookies, addresses and cards under a fresh UUID token for kLifetime, then
 * writes a taken entry to the page engine. keep stores an entry and schedules a delayed purge.
 * keep, take and discard each purge expired entries first, under the same mutex.
 * ImportWriter::write builds a Writing state that its own callbacks share. That state sends cookie
 * batches one by one, then autofill windows of 500, adds up the engine's counts and finally hands
 * the counts' JSON text to done. Each step starts the next only from the previous reply, so calls
 * never overlap.
 */
#include "import/import_vault.h"

#include <cmath>

#include "base/json.h"
#include "base/uuid.h"
#include "import/secret_wire.h"
#include "import/sqlite_snapshot.h"
#include "platform/foundation/dispatch.h"

namespace velto_import {

std::optional<std::string> ImportVault::keep(std::vector<Cookie> cookies, std::vector<ImportedAddress> addresses,
                                             std::vector<ImportedCard> cards) {
  // Nothing to keep gives no token and schedules no purge.
  if (cookies.empty() && addresses.empty() && cards.empty()) return std::nullopt;
  std::string token = velto::uuid::forName();
  {
    std::lock_guard guard(lock_);
    purge();
    entries_[token] = Entry{std::move(cookies), std::move(addresses), std::move(cards), foundation::Clock::now()};
  }
  std::weak_ptr<ImportVault> weak = weak_from_this();
  // Runs one second after the new entry expires, so a vault that nothing touches still drops it.
  // The weak pointer lets the vault be destroyed in the meantime. weak_from_this yields a lockable
  // pointer only when a shared_ptr owns the vault.
  dispatch::Queue::global(dispatch::QoS::utility).after(kLifetime + std::chrono::seconds(1), [weak] {
    if (auto vault = weak.lock()) {
      std::lock_guard guard(vault->lock_);
      vault->purge();
    }
  });
  return token;
}

void ImportVault::purge() {
  auto cutOff = foundation::Clock::now() - kLifetime;
  // An entry stays only while kept is strictly later than now minus 600 seconds: kept at 0, it
  // survives at 599 s and is gone at 600 s.
  std::erase_if(entries_, [&](const auto& item) { return !(item.second.kept > cutOff); });
}

std::optional<ImportVault::Entry> ImportVault::take(const std::string& token) {
  std::lock_guard guard(lock_);
  purge();
  auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  // The entry leaves the map, so a second take with the same token gives none.
  Entry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

void ImportVault::discard(const std::string& token) {
  std::lock_guard guard(lock_);
  purge();
  entries_.erase(token);
}

void ImportVault::removeAll() {
  std::lock_guard guard(lock_);
  entries_.clear();
}

size_t ImportVault::size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

namespace ImportWriter {
namespace {

struct Writing : std::enable_shared_from_this<Writing> {
  ImportVault::Entry entry;
  std::string profile;
  std::set<ImportKind> kinds;
  EngineCall engine;
  std::function<void(std::string)> done;

  Value::Object counts{{"cookies", 0}, {"cookiesRejected", 0}, {"cookiesExisting", 0}, {"addresses", 0}, {"cards", 0}};
  std::optional<std::string> error;
  std::vector<velto::SecretBytes> batches;
  size_t nextBatch = 0;
  size_t window = 0;

  // Sends one argument buffer: copied into the buffer the bridge wipes, the original wiped at
  // once; the reply is read as a JSON object on the main thread.
  void call(const std::string& name, velto::SecretBytes& args, std::function<void(Value::Object)> next) {
    // The engine gets its own shared copy, and the caller's buffer is zeroed right after copying.
    auto copy = std::make_shared<velto::SecretBytes>(args.data(), args.size());
    velto::wipe(args.data(), args.size());
    engine(name, profile, copy, [next = std::move(next)](std::optional<std::string> reply) {
      // The completion may run on any thread, so the reply is handled on the main queue. A missing
      // reply, text that does not parse, or JSON that is not an object each become an object
      // carrying an error string.
      dispatch::Queue::main().async([next, reply = std::move(reply)] {
        Value::Object object{{"error", "bad reply from the engine"}};
        if (reply) {
          auto parsed = velto::parseJSON(*reply);
          if (parsed && parsed->isObject()) object = parsed->asObject();
        }
        next(std::move(object));
      });
    });
  }

  void add(const Value::Object& reply, const char* from, const char* to) {
    const Value* v = reply.find(from);
    if (!v || !v->isNumber()) return;
    // Values that are not numbers, such as the string "3", are skipped. Fractions truncate toward
    // zero, so 1.9 adds 1.
    double x = v->asDouble();
    // A count beyond what a counter holds adds nothing rather than wrapping.
    int64_t n = std::isfinite(x) && std::fabs(x) < 9e18 ? static_cast<int64_t>(std::trunc(x)) : 0;
    counts[to] = Value(counts[to].asInt() + n);
  }

  void start() {
    if (kinds.count(ImportKind::cookies) && !entry.cookies.empty()) {
      // Cookies the wire cannot encode are counted in made.dropped, which seeds cookiesRejected
      // before any reply adds to it.
      auto made = CookieWire::batches(entry.cookies, 500);
      batches = std::move(made.batches);
      counts["cookiesRejected"] = Value(made.dropped);
      sendCookies();
      return;
    }
    autofill();
  }

  void sendCookies() {
    // Cookie writing ends once no batch is left, or at once when every cookie was dropped and no
    // batch was made.
    if (nextBatch >= batches.size()) return finishCookies();
    // Capturing self in each completion keeps this state alive after write has returned and
    // dropped its own pointer.
    auto self = shared_from_this();
    call("vc_cookies_import", batches[nextBatch], [self](Value::Object reply) {
      // Only a string error stops the cookies; a numeric error field is ignored and counting goes
      // on. After a failure the remaining batches are not sent, but autofill still runs.
      if (const Value* e = reply.find("error"); e && e->isString()) {
        self->counts["cookiesFailed"] = Value(1);
        self->error = e->asString();
        return self->finishCookies();
      }
      self->add(reply, "imported", "cookies");
      self->add(reply, "rejected", "cookiesRejected");
      self->add(reply, "existing", "cookiesExisting");
      ++self->nextBatch;
      self->sendCookies();
    });
  }

  void finishCookies() {
    // Wipes every batch, including the unsent ones left after a failure; the sent ones were
    // already zeroed by call.
    for (auto& b : batches) velto::wipe(b.data(), b.size());
    autofill();
  }

  void autofill() {
    // Skipped when autofill was not requested or there is nothing to send.
    if (!kinds.count(ImportKind::autofill) || (entry.addresses.empty() && entry.cards.empty())) return finish();
    sendWindow();
  }

  void sendWindow() {
    // Window n covers items n*500 up to n*500+499 of both lists. With 1200 addresses and 300
    // cards, window 0 sends 500 and 300, window 1 sends 500 and none, and window 2 sends 200 and
    // none. Window 3 starts at 1500, past the longest list, and finishes.
    size_t from = window * 500;
    size_t longest = std::max(entry.addresses.size(), entry.cards.size());
    if (from >= longest) return finish();
    auto slice = [from](const auto& list) {
      using T = typename std::decay_t<decltype(list)>::value_type;
      if (from >= list.size()) return std::vector<T>();
      return std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(from),
                            list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), from + 500)));
    };
    auto args = std::make_shared<velto::SecretBytes>(AutofillWire::batch(slice(entry.addresses), slice(entry.cards)));
    auto self = shared_from_this();
    call("vc_autofill_import", *args, [self, args](Value::Object reply) {
      if (const Value* e = reply.find("error"); e && e->isString()) {
        self->counts["autofillFailed"] = Value(1);
        // The first error kept wins, so an autofill error does not replace a cookie error.
        if (!self->error) self->error = e->asString();
        return self->finish();
      }
      self->add(reply, "addresses", "addresses");
      self->add(reply, "cards", "cards");
      ++self->window;
      self->sendWindow();
    });
  }

  void finish() {
    if (error) counts["error"] = Value(*error);
    auto text = jsonText(Value(counts));
    // If the counts cannot be turned into text, done still receives "{}".
    done(text.value_or("{}"));
  }
};

}  // namespace

void write(ImportVault::Entry entry, const std::string& profile, const std::set<ImportKind>& kinds, EngineCall engine,
           std::function<void(std::string)> done) {
  // The state lives on the heap so that its callbacks can hold it; write returns without waiting
  // for done.
  auto writing = std::make_shared<Writing>();
  writing->entry = std::move(entry);
  writing->profile = profile;
  writing->kinds = kinds;
  writing->engine = std::move(engine);
  writing->done = std::move(done);
  writing->start();
}

}  // namespace ImportWriter
}  // namespace velto_import
