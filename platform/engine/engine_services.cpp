// The engine's answers to the service functions: saved logins, addresses and cards, extensions,
// search engines, downloads, site data, external-app allowances, tasks, components and clearing
// browsing data. Logins and cards stay in memory (the real engine keeps them encrypted, which
// this stand-in doesn't); the rest is kept per profile as JSON beside the profile's other state.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json5.h"
#include "base/secret_bytes.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_functions.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/engine_testing.h"

namespace engine {
namespace {

using velto::Value;

// Every service answer is an object: {"error": message} on failure, {"ok": true} or a result
// object otherwise.
Value error(const std::string& message) { return Value::object({{"error", message}}); }
Value ok() { return Value::object({{"ok", true}}); }

std::string text(const Value& args, const char* key) {
  const Value* v = args.find(key);
  // A missing argument and one that isn't a string both read as the empty string, so callers can't
  // tell them from an empty value.
  return v && v->isString() ? v->asString() : std::string();
}

bool hasText(const Value& args, const char* key) {
  const Value* v = args.find(key);
  // True for any string, even an empty one, which is what text can't tell apart.
  return v && v->isString();
}

// A list kept under `key` in a concern's state.
Value::Array& list(FunctionCall& call, const std::string& concern, const char* key) {
  Value& state = profileState(call, concern);
  Value& entries = state[key];
  // A missing key, or one holding another type, becomes an empty array in the profile state, so
  // callers always get a list they can change in place.
  if (!entries.isArray()) entries = Value::array();
  return entries.asArray();
}

// The text of a hex-encoded secret argument, or none when it isn't hex.
std::optional<velto::SecretBytes> secret(const Value& args, const char* key) {
  const Value* v = args.find(key);
  // None for a missing argument, a non-string or text that isn't valid hex; callers use that to
  // refuse bad passwords and card numbers.
  if (!v || !v->isString()) return std::nullopt;
  auto bytes = velto::encoding::hexDecode(v->asString());
  if (!bytes) return std::nullopt;
  velto::SecretBytes out(bytes->data(), bytes->size());
  // The decoded bytes are copied into the secret and the plain buffer is wiped before it is freed.
  velto::wipe(bytes->data(), bytes->size());
  return out;
}

std::string newId(const char* prefix) {
  uint8_t bytes[8];
  velto::crypto::randomBytes(bytes, sizeof bytes);
  // Eight random bytes become sixteen hex characters after the prefix, e.g. "card-" followed by
  // sixteen characters.
  return std::string(prefix) + velto::encoding::hexEncode(std::span<const uint8_t>(bytes, sizeof bytes));
}

// ---- Saved logins (memory only)

constexpr const char* kPasswords = "passwords";

Value::Array::iterator findLogin(Value::Array& logins, const std::string& origin, const std::string& username) {
  // A login is identified by its origin and username together; the same origin with two usernames
  // is two logins.
  return std::find_if(logins.begin(), logins.end(), [&](const Value& login) {
    return login["origin"] == Value(origin) && login["username"] == Value(username);
  });
}

Value passwordsList(FunctionCall& call) {
  // The listing carries origin and username only; the stored password hex is left out.
  Value::Array entries;
  for (const auto& login : list(call, kPasswords, "logins")) {
    entries.push_back(Value::object({{"origin", login["origin"]}, {"username", login["username"]}}));
  }
  return Value::object({{"passwords", Value::array(std::move(entries))}});
}

Value passwordsUnlock(FunctionCall& call) {
  // Sets the unlocked flag in the profile's password state and always answers ok.
  profileState(call, kPasswords).asObject().set("unlocked", true);
  return ok();
}

Value passwordsReveal(FunctionCall& call) {
  auto& logins = list(call, kPasswords, "logins");
  auto found = findLogin(logins, text(call.args, "origin"), text(call.args, "username"));
  if (found == logins.end()) return error("no saved password for that login");
  // Stored hex that no longer decodes reveals an empty password rather than an error.
  auto password = secret(*found, "passwordHex");
  return Value::object({{"origin", (*found)["origin"]},
                        {"username", (*found)["username"]},
                        {"password", std::string(password ? password->view() : std::string_view())}});
}

Value passwordsAdd(FunctionCall& call) {
  std::string origin = text(call.args, "origin");
  // Needs a non-empty origin and valid hex; an empty or missing username is allowed.
  if (origin.empty() || !secret(call.args, "passwordHex")) return error("bad arguments");
  auto& logins = list(call, kPasswords, "logins");
  Value login = Value::object(
      {{"origin", origin}, {"username", text(call.args, "username")}, {"passwordHex", call.args["passwordHex"]}});
  // Adding the same origin and username again replaces the earlier login instead of making a
  // second one. Nothing is saved to disk here, so logins last only as long as the profile state in
  // memory.
  auto found = findLogin(logins, origin, text(call.args, "username"));
  if (found != logins.end()) {
    *found = std::move(login);
  } else {
    logins.push_back(std::move(login));
  }
  return ok();
}

Value passwordsUpdate(FunctionCall& call) {
  auto& logins = list(call, kPasswords, "logins");
  // The login is found by its current origin and username; newUsername renames it and
  // newPasswordHex, when present, must be valid hex.
  auto found = findLogin(logins, text(call.args, "origin"), text(call.args, "username"));
  if (found == logins.end()) return error("no saved password for that login");
  if (hasText(call.args, "newUsername")) found->asObject().set("username", text(call.args, "newUsername"));
  if (call.args.find("newPasswordHex")) {
    if (!secret(call.args, "newPasswordHex")) return error("bad arguments");
    found->asObject().set("passwordHex", call.args["newPasswordHex"]);
  }
  return ok();
}

Value passwordsRemove(FunctionCall& call) {
  auto& logins = list(call, kPasswords, "logins");
  auto found = findLogin(logins, text(call.args, "origin"), text(call.args, "username"));
  if (found == logins.end()) return error("no saved password for that login");
  logins.erase(found);
  return ok();
}

Value passwordsExceptions(FunctionCall& call) {
  return Value::object({{"origins", Value::array(list(call, kPasswords, "neverSave"))}});
}

Value passwordsAllow(FunctionCall& call) {
  auto& origins = list(call, kPasswords, "neverSave");
  // Every copy of the origin leaves the never-save list; an origin not in it still answers ok.
  std::erase(origins, Value(text(call.args, "origin")));
  return ok();
}

std::string csvField(std::string_view field) {
  // Every field is quoted and each quote doubled, so ab"c becomes "ab""c" and commas or line
  // breaks inside a field stay in one cell.
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Value passwordsExport(FunctionCall& call) {
  std::string path = text(call.args, "path");
  if (path.empty()) return error("bad arguments");
  // The file starts with a header row, then one row per saved login in list order.
  velto::SecretBytes csv = velto::SecretBytes::fromString("url,username,password\n");
  for (const auto& login : list(call, kPasswords, "logins")) {
    auto password = secret(login, "passwordHex");
    std::string line = csvField(text(login, "origin")) + "," + csvField(text(login, "username")) + "," +
                       csvField(password ? password->view() : std::string_view()) + "\n";
    csv.append(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    // Each row is wiped after it is appended, so plain passwords stay only in the secret buffer.
    velto::wipe(line.data(), line.size());
  }
  // Readable by its owner alone. A file the user chose to replace in the save panel is replaced
  // whole, through a sibling renamed over it; otherwise only a new file is made.
  if (call.args["replace"].isBool() && call.args["replace"].asBool()) {
    bool replaced = velto::files::atomicReplace(path, csv.view(), 0600).ok();
    return Value::object({{"status", replaced ? "succeeded" : "failed"}});
  }
  // O_EXCL makes an existing file fail, and O_NOFOLLOW makes a symbolic link at the path fail, so
  // without replace only a new file is written.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Value::object({{"status", "failed"}});
  // A short write answers failed even though the file was created.
  bool written = write(fd, csv.data(), csv.size()) == static_cast<ssize_t>(csv.size());
  close(fd);
  return Value::object({{"status", written ? "succeeded" : "failed"}});
}

// ---- Addresses (kept) and cards (memory only)

Value autofillAddresses(FunctionCall& call) {
  // Addresses are answered as stored, including the id each one got when saved.
  return Value::object({{"addresses", Value::array(list(call, "autofill", "addresses"))}});
}

Value autofillSaveAddress(FunctionCall& call) {
  const Value& fields = call.args["address"];
  if (!fields.isObject()) return error("bad arguments");
  auto& addresses = list(call, "autofill", "addresses");
  Value address = fields;
  std::string id = text(fields, "id");
  // An empty id never matches, so an address without an id is always added as a new entry.
  auto found = std::find_if(addresses.begin(), addresses.end(), [&](const Value& a) { return !id.empty() && a["id"] == Value(id); });
  if (found != addresses.end()) {
    *found = std::move(address);
  } else {
    // An id that matches nothing is kept as given; only a missing one gets a fresh "address-" id.
    if (id.empty()) id = newId("address-");
    address.asObject().set("id", id);
    addresses.push_back(std::move(address));
  }
  // Addresses are written to disk, unlike the cards below.
  saveProfileState(call, "autofill");
  return Value::object({{"ok", true}, {"id", id}});
}

Value autofillCards(FunctionCall& call) {
  Value::Array cards;
  for (const auto& card : list(call, "cards", "cards")) {
    Value shown = card;
    // Listed cards never carry the stored number; only lastFour and the other fields show.
    shown.asObject().erase("numberHex");
    cards.push_back(std::move(shown));
  }
  return Value::object({{"cards", Value::array(std::move(cards))}});
}

Value autofillSaveCard(FunctionCall& call) {
  const Value& fields = call.args["card"];
  if (!fields.isObject()) return error("bad arguments");
  auto number = secret(call.args, "numberHex");
  // A number is optional, but one that is given must be valid hex.
  if (call.args.find("numberHex") && !number) return error("bad arguments");
  auto& cards = list(call, "cards", "cards");
  std::string id = text(fields, "id");
  auto found = std::find_if(cards.begin(), cards.end(), [&](const Value& c) { return !id.empty() && c["id"] == Value(id); });
  Value card = fields;
  if (id.empty()) id = newId("card-");
  card.asObject().set("id", id);
  if (number) {
    card.asObject().set("numberHex", call.args["numberHex"]);
    size_t size = number->size();
    // lastFour comes from the decoded number: a sixteen-digit number keeps its last four digits,
    // and a number of four or fewer keeps all of it.
    card.asObject().set("lastFour", std::string(number->view().substr(size > 4 ? size - 4 : 0)));
  } else if (found != cards.end() && (*found)["numberHex"].isString()) {
    card.asObject().set("numberHex", (*found)["numberHex"]);
    card.asObject().set("lastFour", (*found)["lastFour"]);
  }
  // Cards are only held in the profile state in memory; no save follows.
  if (found != cards.end()) {
    *found = std::move(card);
  } else {
    cards.push_back(std::move(card));
  }
  return Value::object({{"ok", true}, {"id", id}});
}

Value autofillRemove(FunctionCall& call) {
  // One id is looked up among both addresses and cards, so it removes whichever kind holds it.
  Value id(text(call.args, "id"));
  auto& addresses = list(call, "autofill", "addresses");
  auto& cards = list(call, "cards", "cards");
  size_t before = addresses.size() + cards.size();
  std::erase_if(addresses, [&](const Value& a) { return a["id"] == id; });
  std::erase_if(cards, [&](const Value& c) { return c["id"] == id; });
  // Nothing removed from either list answers an error; otherwise only the address state is saved,
  // since cards aren't kept on disk.
  if (addresses.size() + cards.size() == before) return error("no autofill entry with that id");
  saveProfileState(call, "autofill");
  return ok();
}

Value autofillCardNumber(FunctionCall& call) {
  Value id(text(call.args, "id"));
  for (const auto& card : list(call, "cards", "cards")) {
    if (card["id"] != id) continue;
    auto number = secret(card, "numberHex");
    // A card whose stored number is missing or not hex answers an empty object, not an error.
    if (!number) return Value::object();
    return Value::object({{"number", std::string(number->view())}});
  }
  return error("no card with that id");
}

// ---- Extensions

std::string extensionIdOf(const Value& manifest, const std::string& path) {
  std::vector<uint8_t> seed;
  // The host reads keys the same forgiving way, so both agree on the id, padded or not.
  if (manifest["key"].isString()) {
    // A manifest key that decodes gives the seed; without a key, or when it doesn't decode, the
    // install path is hashed instead.
    if (auto decoded = velto::encoding::base64DecodeLoosely(manifest["key"].asString())) seed = *decoded;
  }
  if (seed.empty()) seed.assign(path.begin(), path.end());
  auto digest = velto::crypto::sha256(seed);
  std::string id;
  // The first 16 bytes of the digest become 32 letters, each half byte mapped to a to p: a byte
  // 0x3F gives "dp".
  for (size_t i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0F));
  }
  return id;
}

// The pointer aims into the installed list and is no longer valid once that list changes.
Value* findExtension(FunctionCall& call, const std::string& id) {
  for (auto& entry : list(call, "extensions", "installed")) {
    if (entry["id"] == Value(id)) return &entry;
  }
  return nullptr;
}

Value extensionsList(FunctionCall& call) {
  return Value::object({{"extensions", Value::array(list(call, "extensions", "installed"))}});
}

Value extensionsInstall(FunctionCall& call) {
  std::string path = text(call.args, "path");
  if (path.empty()) return error("bad arguments");
  // The manifest is read up to 8 MiB; a missing, unreadable or larger file answers the manifest
  // error.
  auto read = velto::files::readBounded(velto::files::joinPath(path, "manifest.json"), 8 * 1024 * 1024);
  if (read.status != velto::files::ReadStatus::ok) return error("Manifest file is missing or unreadable");
  // Read as tolerantly as the host inspects it: comments and trailing commas are common.
  auto manifest = velto::parseJSON5(read.contents);
  if (!manifest || !manifest->isObject()) return error("Manifest is not valid JSON");
  std::string id = extensionIdOf(*manifest, path);
  Value entry = Value::object({{"id", id},
                               {"name", text(*manifest, "name")},
                               {"version", text(*manifest, "version")},
                               {"path", path},
                               {"enabled", true},
                               {"location", "UNPACKED"}});
  auto& installed = list(call, "extensions", "installed");
  // Installing the same id again drops the old entry, so a reinstall is enabled again and moves to
  // the end of the list.
  std::erase_if(installed, [&](const Value& e) { return e["id"] == Value(id); });
  installed.push_back(std::move(entry));
  saveProfileState(call, "extensions");
  return Value::object({{"ok", true}, {"id", id}});
}

// Package files are always refused; only unpacked folders install.
Value extensionsInstallCrx(FunctionCall&) { return error("package files can't be installed here"); }

Value extensionsSetEnabled(FunctionCall& call) {
  Value* entry = findExtension(call, text(call.args, "id"));
  if (!entry) return error("no extension with that id");
  // A missing or non-boolean enabled turns the extension off.
  entry->asObject().set("enabled", call.args["enabled"].isBool() && call.args["enabled"].asBool());
  saveProfileState(call, "extensions");
  return ok();
}

Value extensionsUninstall(FunctionCall& call) {
  std::string id = text(call.args, "id");
  if (!findExtension(call, id)) return error("no extension with that id");
  std::erase_if(list(call, "extensions", "installed"), [&](const Value& e) { return e["id"] == Value(id); });
  saveProfileState(call, "extensions");
  return ok();
}

Value extensionsReload(FunctionCall& call) {
  // Reload only checks that the extension exists; nothing in its entry changes.
  if (!findExtension(call, text(call.args, "id"))) return error("no extension with that id");
  return ok();
}

Value extensionsConfigure(FunctionCall& call) {
  Value* entry = findExtension(call, text(call.args, "id"));
  if (!entry) return error("no extension with that id");
  // Every argument but id and offTheRecord is copied onto the entry, so a caller can overwrite
  // fields such as name or enabled too.
  for (const auto& [key, value] : call.args.asObject()) {
    if (key != "id" && key != "offTheRecord") entry->asObject().set(key, value);
  }
  saveProfileState(call, "extensions");
  return ok();
}

// ---- Search engines, components, tasks

Value searchEnginesList(FunctionCall&) {
  // One fixed engine is always answered, whatever the profile holds.
  return Value::object({{"engines", Value::array({Value::object({{"name", "Example Search"},
                                                                  {"keyword", "example.com"},
                                                                  {"url", "https://search.example.com/?q={searchTerms}"},
                                                                  {"default", true}})})}});
}

Value componentsList(FunctionCall&) {
  return Value::object({{"components", Value::array({Value::object({{"id", "widevine"}, {"name", "Media playback"}, {"version", "1.0"}})})}});
}

Value tasksList(FunctionCall&) {
  Value::Array tasks;
  // The browser itself is always task 1 with no tabs.
  tasks.push_back(Value::object({{"id", 1}, {"title", "Browser"}, {"type", "browser"}, {"tabIds", Value::array()}}));
  if (auto engine = ZozuvIzirEngine::sharedEngine()) {
    for (const auto& window : engine->windows()) {
      for (const auto& tab : window->tabs()) {
        // Each tab's id is one more than the tasks listed before it, so tabs get 2, 3 and so on in
        // window order, then tab order.
        tasks.push_back(Value::object({{"id", static_cast<int>(tasks.size()) + 1},
                                       {"title", tab->title().empty() ? tab->url() : tab->title()},
                                       {"type", "tab"},
                                       {"tabIds", Value::array({tab->tabId()})}}));
      }
    }
  }
  return Value::object({{"tasks", Value::array(std::move(tasks))}});
}

// ---- Downloads (memory), external apps (kept), site data, browsing data

Value downloadsList(FunctionCall& call) {
  return Value::object({{"downloads", Value::array(list(call, "downloads", "downloads"))}});
}

Value downloadsCommand(FunctionCall& call) {
  // The new state for each command; an empty one means the command changes no state and sends no
  // event.
  static const std::map<std::string, std::string> kStates = {
      {"pause", "paused"}, {"resume", "in_progress"}, {"cancel", "cancelled"}, {"open", ""}, {"show", ""}, {"remove", ""}};
  std::string command = text(call.args, "command");
  auto known = kStates.find(command);
  // An unknown command is refused before the download is looked up.
  if (known == kStates.end()) return error("unknown download command");
  auto& downloads = list(call, "downloads", "downloads");
  auto found = std::find_if(downloads.begin(), downloads.end(),
                            [&](const Value& d) { return d["id"] == Value(text(call.args, "id")); });
  if (found == downloads.end()) return error("no download with that id");
  if (command == "remove") {
    // Removing answers ok without a downloads.changed event.
    downloads.erase(found);
    return ok();
  }
  if (!known->second.empty()) {
    found->asObject().set("state", known->second);
    // The event carries the download as it is after the state change.
    sendEvent("downloads.changed", Value::object({{"profile", call.profilePath}, {"download", *found}}));
  }
  return ok();
}

Value externalAppsAllowances(FunctionCall& call) {
  return Value::object({{"allowances", Value::array(list(call, "external_apps", "allowances"))}});
}

Value externalAppsRemove(FunctionCall& call) {
  Value origin(text(call.args, "origin")), scheme(text(call.args, "scheme"));
  // An allowance goes only when both origin and scheme match; no match still answers ok.
  std::erase_if(list(call, "external_apps", "allowances"),
                [&](const Value& a) { return a["origin"] == origin && a["scheme"] == scheme; });
  saveProfileState(call, "external_apps");
  return ok();
}

// The origin's cookies and local storage go; the answer says which of them it had.
Value siteDataClear(FunctionCall& call) {
  if (!hasText(call.args, "origin")) return error("bad arguments");
  // An origin argument that is an empty string passes this check; only a missing or non-string one
  // is refused.
  return clearOriginSiteData(call.profilePath, call.offTheRecord, text(call.args, "origin"));
}

Value browsingDataClear(FunctionCall& call) {
  const Value& types = call.args["types"];
  if (!types.isArray()) return error("bad arguments");
  // An unknown type makes the answer ok false, yet the known types before and after it are still
  // cleared; an empty list answers ok true.
  bool all = true;
  for (const auto& type : types.asArray()) {
    std::string name = type.isString() ? type.asString() : std::string();
    if (name == "history") {
      const Value* since = call.args.find("since");
      // Without a numeric since, 0 is passed, which clears from the start.
      clearPageHistory(call, since && since->isNumber() ? since->asDouble() : 0);
    } else if (name == "cache" || name == "cookies") {
      // Nothing of these is kept by this engine.
    } else if (name == "downloads") {
      // Downloads and passwords are cleared in memory only; autofill and site settings are also
      // written back to disk.
      list(call, "downloads", "downloads").clear();
    } else if (name == "passwords") {
      list(call, kPasswords, "logins").clear();
    } else if (name == "siteData") {
      clearAllSiteData(call.profilePath, call.offTheRecord);
    } else if (name == "autofill" || name == "formData") {
      list(call, "autofill", "addresses").clear();
      list(call, "cards", "cards").clear();
      saveProfileState(call, "autofill");
    } else if (name == "siteSettings") {
      // The whole site settings state is replaced with an empty object rather than cleared key by
      // key.
      profileState(call, "site_settings") = Value::object();
      saveProfileState(call, "site_settings");
    } else {
      all = false;
    }
  }
  return Value::object({{"ok", all}});
}

}  // namespace

void addServiceFunctions(std::map<std::string, FunctionHandler>& table) {
  // std::map::insert skips names the table already holds, so a handler registered earlier under
  // one of these names stays.
  table.insert({
      {"vc_site_data_clear", siteDataClear},
      {"vc_passwords_list", passwordsList},
      {"vc_passwords_unlock", passwordsUnlock},
      {"vc_passwords_reveal", passwordsReveal},
      {"vc_passwords_add", passwordsAdd},
      {"vc_passwords_update", passwordsUpdate},
      {"vc_passwords_remove", passwordsRemove},
      {"vc_passwords_exceptions", passwordsExceptions},
      {"vc_passwords_allow", passwordsAllow},
      {"vc_passwords_export", passwordsExport},
      {"vc_autofill_addresses", autofillAddresses},
      {"vc_autofill_save_address", autofillSaveAddress},
      {"vc_autofill_cards", autofillCards},
      {"vc_autofill_save_card", autofillSaveCard},
      {"vc_autofill_remove", autofillRemove},
      {"vc_autofill_card_number", autofillCardNumber},
      {"vc_extensions_list", extensionsList},
      {"vc_extensions_install", extensionsInstall},
      {"vc_extensions_install_crx", extensionsInstallCrx},
      {"vc_extensions_set_enabled", extensionsSetEnabled},
      {"vc_extensions_uninstall", extensionsUninstall},
      {"vc_extensions_reload", extensionsReload},
      {"vc_extensions_configure", extensionsConfigure},
      {"vc_search_engines_list", searchEnginesList},
      {"vc_downloads_list", downloadsList},
      {"vc_downloads_command", downloadsCommand},
      {"vc_external_apps_allowances", externalAppsAllowances},
      {"vc_external_apps_remove", externalAppsRemove},
      {"vc_tasks_list", tasksList},
      {"vc_components_list", componentsList},
      {"vc_browsing_data_clear", browsingDataClear},
  });
}

namespace testing {

void addDownload(const std::string& profilePath, const velto::Value& download) {
  // The call carries the profile, is not off the record and has no arguments, so list finds the
  // same downloads the service functions use.
  FunctionCall call{"", profilePath, false, Value::object()};
  // The download is appended as given, without checking for an existing id.
  list(call, "downloads", "downloads").push_back(download);
  sendEvent("downloads.changed", Value::object({{"profile", profilePath}, {"download", download}}));
}

}  // namespace testing
}  // namespace engine
