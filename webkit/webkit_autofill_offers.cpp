// Autofill save offers: a submitted form gives at most one offer per submission (a new card, else
// a new or changed address), queued per tab, one shown at a time as "autofillPrompt"; declines
// count strikes, and three silence a site's addresses or one card for the rest of the process.
#include <algorithm>
#include <cstdio>

#include "base/strings.h"
#include "host/velto_services.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_tab.h"

using velto::Value;

namespace {

// Wraps each text as a string Value and returns them as one array in input order; an empty list
// gives an empty array.
Value lines(const std::vector<std::string>& texts) {
  Value::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return Value(std::move(out));
}

// Returns the first non-empty line of a multi-line street, or "" when every line is empty. For
// example, "\n12 Baker Street\nFlat 3" gives "12 Baker Street".
std::string firstLine(const std::string& street) {
  for (auto& line : velto::strings::split(street, "\n"))
    if (!line.empty()) return line;
  return "";
}

}  // namespace

// Finds this tab's queue by comparing each locked weak pointer with the tab's address. Entries
// whose tab has gone are purged first, so their pending offers are dropped and a new tab at a
// reused address can't match a stale entry. Returns nullptr when the tab has no queue yet; enqueue
// creates one on first use.
WebKitAutofill::Offers* WebKitAutofill::offersOf(const WebKitTab& tab) {
  std::erase_if(offers, [](const auto& entry) { return entry.first.expired(); });
  for (auto& [weak, queue] : offers)
    if (weak.lock().get() == &tab) return queue.get();
  return nullptr;
}

// Builds the one line shown in a card offer: the network name, a fixed separator, the last four
// digits and the expiry as MM/YY. The expiry stays empty unless both month and year are at least
// 1. For example, month 7 and year 2099 print "07/99".
std::string WebKitAutofill::cardLine(const NewCard& card) {
  char expiry[16] = "";
  if (card.month >= 1 && card.year >= 1) std::snprintf(expiry, sizeof expiry, "%02d/%02d", card.month, card.year % 100);
  return networkName(network(card.number)) + "  \u202A\u2022\u2060\u2006\u2060\u2022\u2060\u2006\u2060" +
         card.number.substr(card.number.size() - 4) + "\u202C \u2022 " + expiry;
}

// Chooses at most one offer per submission. An address or card is parsed only when its kind is
// toggled on and present as an object, and a card also needs a secure frame. The card is tried
// first, and the address becomes offerCard's fallback, so it is offered only when the card is
// already saved.
void WebKitAutofill::submitted(WebKitTab& tab, const webkit::WKFrameInfo& frame, const std::string& origin,
                               const Value& data, const Toggles& toggles) {
  std::optional<Address> address;
  if (fills(Kind::address, toggles) && data["address"].isObject()) address = importableAddress(data["address"]);
  std::optional<NewCard> card;
  if (fills(Kind::card, toggles) && secure(frame, tab) && data["card"].isObject()) card = importableCard(data["card"]);
  if (card) {
    // This is the same key that offerCard gives enqueue, so strikes recorded when the card offer
    // is declined are found here.
    std::string key = "card|" + network(card->number) + "|" + card->number.substr(card->number.size() - 4);
    // A card declined three times is skipped without a prompt, and the address, if any, is offered
    // at once in its place.
    if (auto struck = strikes.find(key); struck != strikes.end() && struck->second >= 3) {
      if (address) offerAddress(*address, origin, tab);
      return;
    }
    // The fallback runs after an asynchronous load, so it holds the tab weakly and does nothing if
    // the tab has closed by then.
    std::weak_ptr<WebKitTab> weak = tab.self();
    offerCard(*card, origin, tab, [this, weak, address, origin] {
      auto tab = weak.lock();
      if (tab && address) offerAddress(*address, origin, *tab);
    });
    return;
  }
  if (address) offerAddress(*address, origin, tab);
}

// Loads the profile's saved cards asynchronously. A saved entry with the same last four digits and
// network counts as this card, so `otherwise` runs instead of an offer. If none matches, a
// "saveCard" prompt is queued whose save step stores the card through VeltoServices.
void WebKitAutofill::offerCard(const NewCard& card, const std::string& origin, WebKitTab& tab,
                               std::function<void()> otherwise) {
  std::weak_ptr<WebKitTab> weak = tab.self();
  load(Kind::card, tab.profile, [this, weak, card, origin, otherwise](std::vector<Entry> saved) {
    auto tab = weak.lock();
    // A tab closed during the load gets neither the offer nor the fallback.
    if (!tab) return;
    std::string last4 = card.number.substr(card.number.size() - 4), net = network(card.number);
    for (const Entry& entry : saved) {
      if (text(entry, "last4") == last4 && text(entry, "network") == net) {
        otherwise();
        return;
      }
    }
    Value::Object payload{{"kind", "saveCard"},
                          {"title", "Save card?"},
                          {"message", "To pay faster next time, save your card to your device"},
                          {"accept", "Save"},
                          {"decline", "No Thanks"},
                          {"footer", ""},
                          {"lines", lines({cardLine(card)})}};
    // The full number is captured only by the save closure, in SecretBytes. The prompt payload
    // carries just cardLine's text with the last four digits.
    auto number = std::make_shared<velto::SecretBytes>(velto::SecretBytes::fromString(card.number));
    Value::Object fields{{"name", card.name}, {"expMonth", int64_t{card.month}}, {"expYear", int64_t{card.year}}};
    enqueue("card", std::move(payload), origin, "card|" + net + "|" + last4, *tab,
            [number, fields](const std::string& profile, std::function<void(bool)> done) {
              VeltoServices::saveCard(fields, std::string(number->view()), profile,
                                      [done](Value, std::optional<std::string> error) {
                                        bool ok = !error;
                                        dispatch::Queue::main().async([done, ok] { done(ok); });
                                      });
            });
  });
}

// Offers to save a new address or to update a saved one that matches. An origin with three or more
// declines is dropped before any load. Only the first saved entry that sameAddress matches is
// used; with no match, a plain "saveAddress" prompt is queued.
void WebKitAutofill::offerAddress(const Address& address, const std::string& origin, WebKitTab& tab) {
  std::string key = "address|" + origin;
  if (auto struck = strikes.find(key); struck != strikes.end() && struck->second >= 3) return;
  std::weak_ptr<WebKitTab> weak = tab.self();
  load(Kind::address, tab.profile, [this, weak, address, origin, key](std::vector<Entry> saved) {
    auto tab = weak.lock();
    if (!tab) return;
    // Makes the save step for both new and updated addresses, capturing the fields object by
    // value.
    auto save = [](Value::Object fields) {
      return [fields](const std::string& profile, std::function<void(bool)> done) {
        VeltoServices::saveAddress(fields, profile, [done](Value, std::optional<std::string> error) {
          bool ok = !error;
          dispatch::Queue::main().async([done, ok] { done(ok); });
        });
      };
    };
    // Copies only the keys in addressKeys, in that order, so other map keys never reach the
    // service.
    auto asObject = [](const Address& a) {
      Value::Object out;
      for (const auto& k : addressKeys())
        if (auto f = a.find(k); f != a.end()) out.set(k, f->second);
      return out;
    };
    for (const Entry& entry : saved) {
      // Rebuilds the saved entry as an Address, skipping empty values, so it is compared with the
      // submitted one on equal terms.
      Address fields;
      for (const auto& k : addressKeys())
        if (std::string v = text(entry, k); !v.empty()) fields[k] = v;
      if (!sameAddress(fields, address)) continue;
      const Value* idValue = entry.find("id");
      std::string id = idValue && idValue->isString() ? idValue->asString() : "";
      // The saved value is kept for every key, with two exceptions: a key missing from the saved
      // entry takes the submitted value, and a longer submitted street replaces the saved one. For
      // example, "12 baker street" against the saved "12 Baker Street" has equal length, so the
      // saved spelling stays, while a new phone is added.
      Address merged = fields;
      for (const auto& k : addressKeys()) {
        auto fresh = address.find(k);
        if (fresh == address.end()) continue;
        auto old = fields.find(k);
        if (old == fields.end()) merged[k] = fresh->second;
        else if (k == "street" && fresh->second.size() > old->second.size()) merged[k] = fresh->second;
      }
      struct Group {
        const char* name;
        std::vector<std::string> keys;
      };
      // Each group is reported as one change: the six postal keys form one "address" change shown
      // as a single block, and each other group has one key.
      const std::vector<Group> groups{{"name", {"name"}},
                                      {"address", {"organization", "street", "city", "state", "postalCode", "country"}},
                                      {"email", {"email"}},
                                      {"phone", {"phone"}}};
      // Gives one side of a change: the whole address block for the address group, a phone
      // formatted for display, or the raw value. Returns "" when the key is absent.
      auto valueOf = [](const Group& group, const Address& a) -> std::string {
        if (std::string(group.name) == "address") return addressBlock(a);
        auto f = a.find(group.keys.front());
        if (f == a.end()) return "";
        return std::string(group.name) == "phone" ? displayPhone(f->second) : f->second;
      };
      Value::Array changes;
      bool anyFrom = false, addressChanged = false;
      for (const Group& group : groups) {
        bool changed = false;
        for (const auto& k : group.keys) {
          auto a = merged.find(k), b = fields.find(k);
          // A group has changed when one of its keys is present on only one side, or differs in
          // value between the merged and saved fields.
          if ((a == merged.end()) != (b == fields.end()) || (a != merged.end() && a->second != b->second)) changed = true;
        }
        if (!changed) continue;
        if (std::string(group.name) == "address") addressChanged = true;
        std::string from = valueOf(group, fields);
        // anyFrom becomes true once a changed group had a previous value. When every change only
        // adds a field, the New/Old labels stay empty.
        anyFrom = anyFrom || !from.empty();
        changes.push_back(Value::object({{"field", group.name}, {"to", valueOf(group, merged)}, {"from", from}}));
      }
      // A match with nothing to add or lengthen gives no prompt at all, not even a plain save
      // offer, because this return leaves the whole callback.
      if (changes.empty()) return;
      std::vector<std::string> message;
      // The message names the saved entry by its name, plus the street's first line only when the
      // address group is unchanged, joined with ", ".
      if (auto n = fields.find("name"); n != fields.end()) message.push_back(n->second);
      if (!addressChanged)
        if (auto s = fields.find("street"); s != fields.end() && !firstLine(s->second).empty())
          message.push_back(firstLine(s->second));
      Value::Object payload{{"kind", "updateAddress"},
                            {"title", "Update address?"},
                            {"message", velto::strings::join(message, ", ")},
                            {"accept", "Update"},
                            {"decline", "No thanks"},
                            {"footer", ""},
                            {"lines", Value(Value::Array{})},
                            {"changes", Value(std::move(changes))},
                            {"newLabel", anyFrom ? "New" : ""},
                            {"oldLabel", anyFrom ? "Old" : ""}};
      Value::Object update = asObject(merged);
      // The matched entry's id goes with the merged fields, so that entry is the one updated. The
      // id is "" when the entry has no string id.
      update.set("id", id);
      enqueue("addressUpdate", std::move(payload), origin, key, *tab, save(std::move(update)));
      return;
    }
    Value::Object payload{{"kind", "saveAddress"}, {"title", "Save address?"}, {"message", ""},
                          {"accept", "Save"},      {"decline", "No thanks"},   {"footer", ""},
                          {"lines", lines(summary(address))}};
    enqueue("address", std::move(payload), origin, key, *tab, save(asObject(address)));
  });
}

// Stamps the offer with a new id from a counter shared by all tabs, adds its origin, and queues it
// on the tab's queue. A newer offer of the same kind replaces one that is waiting and closes one
// that is shown, so a tab holds at most one offer of each kind.
void WebKitAutofill::enqueue(const std::string& kind, Value::Object payload, const std::string& origin,
                             const std::string& strikeKey, WebKitTab& tab,
                             std::function<void(const std::string&, std::function<void(bool)>)> save) {
  auto offer = std::make_shared<Offer>();
  offer->id = ++lastPromptId;
  payload.set("id", offer->id);
  payload.set("origin", origin);
  offer->kind = kind;
  offer->payload = std::move(payload);
  offer->save = std::move(save);
  offer->strikeKey = strikeKey;
  Offers* queue = offersOf(tab);
  if (!queue) {
    offers.emplace_back(tab.self(), std::make_shared<Offers>());
    queue = offers.back().second.get();
  }
  std::erase_if(queue->queue, [&](const auto& waiting) { return waiting->kind == kind; });
  if (queue->shown && queue->shown->kind == kind) {
    // The client hears that the replaced prompt is closed before the new one can be shown. No
    // strike is counted for a replaced prompt.
    tab.emit("autofillPrompt", Value::Object{{"id", queue->shown->id}, {"closed", true}});
    queue->shown.reset();
  }
  queue->queue.push_back(std::move(offer));
  showNext(tab);
}

// Shows the front offer only when nothing is on screen. The offer leaves the queue, its counter is
// bumped and its payload is emitted.
void WebKitAutofill::showNext(WebKitTab& tab) {
  Offers* queue = offersOf(tab);
  if (!queue || queue->shown || queue->queue.empty()) return;
  queue->shown = queue->queue.front();
  queue->queue.erase(queue->queue.begin());
  count(queue->shown->kind == "card" ? "autofillCardSaveOffer" : "autofillAddressSaveOffer");
  tab.emit("autofillPrompt", queue->shown->payload);
}

// Ignores any answer that doesn't name the prompt now shown, so late answers to replaced prompts
// do nothing. Accept clears the strike key and runs the save, counting only on success. Decline
// adds a strike, and any other action just closes the prompt. In every case the next waiting offer
// is then shown.
void WebKitAutofill::resolve(WebKitTab& tab, int64_t promptId, const std::string& action) {
  Offers* queue = offersOf(tab);
  if (!queue || !queue->shown || queue->shown->id != promptId) return;
  // The shown slot is emptied before the save starts, so showNext below can fill it with the next
  // offer.
  auto offer = std::move(queue->shown);
  queue->shown.reset();
  if (action == "accept") {
    strikes.erase(offer->strikeKey);
    std::string counter = offer->kind == "card" ? "autofillCardSave" : "autofillAddressSave";
    offer->save(tab.profile, [counter](bool ok) {
      if (ok) count(counter);
    });
  } else if (action == "decline") {
    strikes[offer->strikeKey] += 1;
  }
  tab.emit("autofillPrompt", Value::Object{{"id", promptId}, {"closed", true}});
  showNext(tab);
}
