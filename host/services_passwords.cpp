// VeltoServices: saved passwords, addresses and cards, and the switches of a profile. They all
// live in the regular profile; a private name reaches the regular profile behind it.
#include "base/json.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "host/services_internal.h"
#include "platform/appkit/panels.h"
#include "platform/engine/profile.h"

using velto::Value;
using velto_services::Answering;
using velto_services::Dated;

namespace {

// Falls back to the given text itself when it has no origin or an empty one, so a bare origin or
// unparsable text is sent unchanged.
std::string LoginOrigin(const std::string& url) {
  auto origin = velto_web_view::OriginOf(url);
  return origin && !origin->empty() ? *origin : url;
}

Value::Object Login(const std::string& origin, const std::string& username) {
  return Value::Object{{"origin", LoginOrigin(origin)}, {"username", username}};
}

// `replace`: the user confirmed replacing an existing file in the save panel.
void Export(std::string_view profile, const std::string& path, bool replace, VeltoServices::Reply reply) {
  Value::Object args{{"path", path}};
  // The flag is sent only when set, so an export to a path given by the caller never carries it.
  if (replace) args.set("replace", true);
  VeltoServices::callBase("vc_passwords_export", profile, std::move(args),
                          Answering(std::move(reply), [path](const Value::Object& answer) {
                            Value copy(answer);
                            const Value& status = answer.find("status") ? *answer.find("status") : Value::null();
                            // Only a "succeeded" status gets the written path added; other answers
                            // pass through as the engine sent them.
                            if (status.isString() && status.asString() == "succeeded") {
                              copy.asObject().set("path", path);
                            }
                            return copy;
                          }));
}

// Runs `work` on the regular engine profile; "profile not loaded" when there is none.
void OnRegularProfile(std::string_view profile, VeltoServices::Reply reply,
                      std::function<void(const engine::ProfileRef&, const VeltoServices::Reply&)> work) {
  // The lookup always uses the regular profile's name.
  velto_host::WithProfile(velto_host::OriginalProfileName(profile),
                          [reply = std::move(reply), work = std::move(work)](engine::ProfileRef engineProfile) {
                            // A missing or destroyed profile ends the request with an error, and
                            // `work` does not run.
                            if (!engineProfile || engineProfile->destroyed()) {
                              if (reply) reply(Value(), "profile not loaded");
                              return;
                            }
                            work(engineProfile, reply);
                          });
}

}  // namespace

void VeltoServices::listPasswords(std::string_view profile, Reply reply) {
  // Each entry is cut down to its origin and username as texts (empty when not strings), with both
  // dates 0; a reply without an array passes through whole.
  callBase("vc_passwords_list", profile, std::nullopt, Answering(std::move(reply), [](const Value::Object& answer) {
             const Value* list = answer.find("passwords");
             if (!list || !list->isArray()) return Value(answer);
             Value::Array entries;
             for (const auto& entry : list->asArray()) {
               entries.push_back(Value::Object{{"origin", velto_services::Text(entry["origin"])},
                                               {"username", velto_services::Text(entry["username"])},
                                               {"created", 0},
                                               {"modified", 0}});
             }
             return Value(Value::Object{{"passwords", std::move(entries)}});
           }));
}

void VeltoServices::unlockPasswords(std::string_view profile, Reply reply) {
  callBase("vc_passwords_unlock", profile, std::nullopt, Answering(std::move(reply)));
}

void VeltoServices::password(std::string_view profile, const std::string& origin, const std::string& username,
                             Reply reply) {
  // The login is identified by the origin of the given address plus the username.
  callBase("vc_passwords_reveal", profile, Login(origin, username), Answering(std::move(reply)));
}

void VeltoServices::savePassword(std::string_view profile, const std::string& origin, const std::string& username,
                                 const std::string& password, Reply reply) {
  // The password travels only in the secret buffer, as "passwordHex", never in the JSON arguments.
  call("vc_passwords_add", profile, Login(origin, username), Secrets{{"password", password}},
       Answering(std::move(reply)));
}

void VeltoServices::updatePassword(std::string_view profile, const std::string& origin, const std::string& username,
                                   const std::optional<std::string>& newUsername,
                                   const std::optional<std::string>& newPassword, Reply reply) {
  Value::Object args = Login(origin, username);
  // Only the given changes are sent: a new username as plain text, a new password as
  // "newPasswordHex" in the secret buffer.
  if (newUsername) args.set("newUsername", *newUsername);
  Secrets secrets;
  if (newPassword) secrets.emplace_back("newPassword", *newPassword);
  call("vc_passwords_update", profile, args, secrets, Answering(std::move(reply)));
}

void VeltoServices::deletePassword(std::string_view profile, const std::string& origin, const std::string& username,
                                   Reply reply) {
  callBase("vc_passwords_remove", profile, Login(origin, username), Answering(std::move(reply)));
}

void VeltoServices::neverSaveOrigins(std::string_view profile, Reply reply) {
  callBase("vc_passwords_exceptions", profile, std::nullopt, Answering(std::move(reply)));
}

void VeltoServices::allowSaving(std::string_view profile, const std::string& origin, Reply reply) {
  // The origin is reduced the same way as a login's before it is sent.
  callBase("vc_passwords_allow", profile, Value::Object{{"origin", LoginOrigin(origin)}}, Answering(std::move(reply)));
}

void VeltoServices::exportPasswords(std::string_view profile, const std::string& path, Reply reply) {
  // A given path exports at once; an empty path opens a save panel first.
  if (!path.empty()) return Export(profile, path, false, std::move(reply));
  auto panel = appkit::NSSavePanel::savePanel();
  panel->nameFieldStringValue = "Velto Passwords.csv";
  panel->allowedContentTypes = {"public.comma-separated-values-text"};
  panel->canCreateDirectories = true;
  panel->message = "Anyone who can open this file can read your passwords.";
  panel->beginWithCompletionHandler(
      [panel, profile = std::string(profile), reply = std::move(reply)](long response) mutable {
        if (response != appkit::NSModalResponseOK) {
          // Cancelling is a result, not an error: the caller gets {"status": "cancelled"}.
          if (reply) reply(Value::Object{{"status", "cancelled"}}, std::nullopt);
          return;
        }
        // The export runs under the profile name captured when the panel was opened.
        Export(profile, panel->URL, true, std::move(reply));
      });
}

// Addresses and cards come back with created and modified set to 0 and only their list key kept.
void VeltoServices::addresses(std::string_view profile, Reply reply) {
  callBase("vc_autofill_addresses", profile, std::nullopt, Dated("addresses", std::move(reply)));
}

void VeltoServices::saveAddress(const Value::Object& fields, std::string_view profile, Reply reply) {
  Value::Object address;
  // Every field is sent as text: strings as they are, booleans as "1" or "0", numbers as JSON text
  // (3 becomes "3"); nulls, arrays and objects are left out.
  for (const auto& [key, value] : fields) {
    if (value.isString()) {
      address.set(key, value.asString());
    } else if (value.isBool()) {
      address.set(key, value.asBool() ? "1" : "0");
    } else if (value.isNumber()) {
      address.set(key, velto::JSONText(value));
    }
  }
  callBase("vc_autofill_save_address", profile, Value::Object{{"address", std::move(address)}},
           Answering(std::move(reply)));
}

void VeltoServices::cards(std::string_view profile, Reply reply) {
  callBase("vc_autofill_cards", profile, std::nullopt, Dated("cards", std::move(reply)));
}

void VeltoServices::saveCard(const std::optional<Value::Object>& fields, const std::optional<std::string>& number,
                             std::string_view profile, Reply reply) {
  Secrets secrets;
  // The number goes only into the secret buffer as "numberHex"; absent fields become an empty card
  // object.
  if (number) secrets.emplace_back("number", *number);
  call("vc_autofill_save_card", profile, Value::Object{{"card", fields.value_or(Value::Object())}}, secrets,
       Answering(std::move(reply)));
}

void VeltoServices::deleteAutofillEntry(const std::string& id, std::string_view profile, Reply reply) {
  // Addresses and cards share one removal call keyed by id.
  callBase("vc_autofill_remove", profile, Value::Object{{"id", id}}, Answering(std::move(reply)));
}

void VeltoServices::revealCardNumber(const std::string& id, std::string_view profile, Reply reply) {
  callBase("vc_autofill_card_number", profile, Value::Object{{"id", id}},
           Answering(std::move(reply), [](const Value::Object& answer) {
             // Only a string "number" is passed on; anything else in the answer, or a missing
             // number, yields an empty object.
             const Value* number = answer.find("number");
             if (number && number->isString()) return Value(Value::Object{{"number", *number}});
             return Value::object();
           }));
}

void VeltoServices::profileToggles(std::string_view profile, const Value::Object& changes, Reply reply) {
  // Switches missing from `changes`, or whose values are neither boolean nor number, keep their
  // current state.
  OnRegularProfile(profile, std::move(reply), [changes](const engine::ProfileRef& p, const Reply& answer) {
    // A number is a switch too: zero is off, anything else on.
    auto apply = [&changes](std::string_view key, bool& field) {
      const Value* value = changes.find(key);
      if (!value) return;
      if (value->isBool()) {
        field = value->asBool();
      } else if (value->isNumber()) {
        field = value->asDouble() != 0;
      }
    };
    apply("passwords", p->passwordsOffered);
    apply("addresses", p->addressesFilled);
    apply("cards", p->cardsFilled);
    // The answer reports all three switches after the update, including unchanged ones.
    if (answer) {
      answer(Value::Object{{"passwords", p->passwordsOffered}, {"addresses", p->addressesFilled},
                           {"cards", p->cardsFilled}},
             std::nullopt);
    }
  });
}

void VeltoServices::preloadPages(std::string_view profile, Reply reply) {
  OnRegularProfile(profile, std::move(reply), [](const engine::ProfileRef& p, const Reply& answer) {
    // Answered from the engine profile object directly, not through a named engine call.
    if (answer) answer(Value(p->preloadPages), std::nullopt);
  });
}

void VeltoServices::setPreloadPages(bool preload, std::string_view profile, Reply reply) {
  OnRegularProfile(profile, std::move(reply), [preload](const engine::ProfileRef& p, const Reply& answer) {
    // Changed directly on the profile object; the answer carries no value.
    p->preloadPages = preload;
    if (answer) answer(Value(), std::nullopt);
  });
}
