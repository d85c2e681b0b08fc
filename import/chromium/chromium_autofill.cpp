#include "import/chromium/chromium_autofill.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "import/chromium/chromium_crypto.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

using Row = SQLiteSnapshot::Row;

namespace {
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const char* space = " \t\n\r\v\f";
  size_t a = text->find_first_not_of(space);
  if (a == std::string::npos) return std::nullopt;
  size_t b = text->find_last_not_of(space);
  return text->substr(a, b - a + 1);
}
std::optional<std::string> upper(std::optional<std::string> text) {
  if (text) {
    for (char& c : *text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

using Addresses = std::vector<std::pair<std::string, ImportedAddress>>;

Addresses tokenAddresses(SQLiteSnapshot& snapshot, const std::string& table, const std::string& tokens) {
  std::vector<std::string> guids;
  snapshot.eachRow("SELECT guid FROM " + table + " ORDER BY rowid", [&](const Row& row) {
    if (auto g = row.storedText("guid")) guids.push_back(*g);
  });
  std::map<std::string, std::map<int64_t, std::string>> values;
  snapshot.eachRow("SELECT guid, type, value FROM " + tokens, [&](const Row& row) {
    auto g = row.storedText("guid");
    auto v = trimmed(row.storedText("value"));
    if (g && v) values[*g][row.integer("type").value_or(0)] = *v;
  });
  Addresses out;
  for (const auto& guid : guids) {
    auto it = values.find(guid);
    if (it == values.end()) continue;
    auto get = [&](int64_t type) -> std::optional<std::string> {
      auto v = it->second.find(type);
      if (v == it->second.end()) return std::nullopt;
      return v->second;
    };
    ImportedAddress a;
    a.name = get(7) ? get(7) : ChromiumAutofill::join({get(3), get(5)}, " ");
    a.organization = get(60);
    a.street = get(77) ? get(77) : ChromiumAutofill::join({get(30), get(31)}, "\n");
    a.city = get(33);
    a.state = get(34);
    a.postalCode = get(35);
    a.country = upper(get(36));
    a.phone = get(14);
    a.email = get(9);
    out.emplace_back(guid, std::move(a));
  }
  return out;
}

Addresses legacyAddresses(SQLiteSnapshot& snapshot) {
  auto readMap = [&](const std::string& table, auto value) {
    std::map<std::string, std::string> map;
    if (!snapshot.tableExists(table)) return map;
    snapshot.eachRow("SELECT * FROM " + table + " ORDER BY rowid", [&](const Row& row) {
      auto g = row.storedText("guid");
      if (!g || map.count(*g)) return;
      if (auto v = value(row)) map[*g] = *v;
    });
    return map;
  };
  auto names = readMap("autofill_profile_names", [](const Row& row) {
    if (auto full = trimmed(row.storedText("full_name"))) return full;
    return ChromiumAutofill::join({row.storedText("first_name"), row.storedText("middle_name"), row.storedText("last_name")}, " ");
  });
  auto emails = readMap("autofill_profile_emails", [](const Row& row) { return trimmed(row.storedText("email")); });
  auto phones = readMap("autofill_profile_phones", [](const Row& row) { return trimmed(row.storedText("number")); });
  auto from = [](const std::map<std::string, std::string>& map, const std::string& g) -> std::optional<std::string> {
    auto it = map.find(g);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
  Addresses out;
  snapshot.eachRow("SELECT * FROM autofill_profiles ORDER BY rowid", [&](const Row& row) {
    auto g = row.storedText("guid");
    if (!g) return;
    ImportedAddress a;
    a.name = from(names, *g);
    a.email = from(emails, *g);
    a.phone = from(phones, *g);
    a.organization = trimmed(row.storedText("company_name"));
    a.street = trimmed(row.storedText("street_address"));
    if (!a.street) a.street = ChromiumAutofill::join({row.storedText("address_line_1"), row.storedText("address_line_2")}, "\n");
    a.city = trimmed(row.storedText("city"));
    a.state = trimmed(row.storedText("state"));
    a.postalCode = trimmed(row.storedText("zipcode"));
    a.country = upper(trimmed(row.storedText("country_code")));
    out.emplace_back(*g, std::move(a));
  });
  return out;
}

bool looksLikeCardNumber(const velto::SecretBytes& number) {
  size_t digits = 0;
  for (size_t i = 0; i < number.size(); ++i) {
    uint8_t c = number.data()[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != ' ' && c != '-') {
      return false;
    }
  }
  return digits >= 12 && digits <= 19;
}
}  // namespace

std::optional<std::string> ChromiumAutofill::join(const std::vector<std::optional<std::string>>& parts,
                                                  const std::string& separator) {
  std::string out;
  bool any = false;
  for (const auto& part : parts) {
    auto t = trimmed(part);
    if (!t) continue;
    if (any) out += separator;
    out += *t;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

ChromiumAutofill::Loaded ChromiumAutofill::loadProfile(const std::string& profile, const velto::SecretBytes* key,
                                                       const Cancellation& cancellation) {
  std::error_code ec;
  if (!std::filesystem::exists(profile + "/Web Data", ec)) throw ImportError::notFound("No autofill data in this profile");
  return load(profile + "/Web Data", key, cancellation);
}

ChromiumAutofill::Loaded ChromiumAutofill::load(const std::string& database, const velto::SecretBytes* key,
                                                const Cancellation& cancellation) {
  SQLiteSnapshot snapshot(database);
  Loaded loaded;
  std::vector<ImportedAddress> addresses;
  std::set<std::string> seen;
  auto take = [&](Addresses list) {
    for (auto& [guid, address] : list) {
      if (seen.insert(guid).second) addresses.push_back(std::move(address));
    }
  };
  const std::pair<const char*, const char*> sets[] = {{"addresses", "address_type_tokens"},
                                                      {"local_addresses", "local_addresses_type_tokens"},
                                                      {"contact_info", "contact_info_type_tokens"}};
  bool any = false;
  for (const auto& [table, tokens] : sets) {
    bool main = snapshot.tableExists(table);
    any |= main;
    if (main && snapshot.tableExists(tokens)) {
      cancellation.check();
      take(tokenAddresses(snapshot, table, tokens));
    }
  }
  if (snapshot.tableExists("autofill_profiles")) {
    any = true;
    cancellation.check();
    take(legacyAddresses(snapshot));
  }
  for (auto& a : addresses) {
    if (a.isEmpty()) continue;
    if (std::find(loaded.addresses.begin(), loaded.addresses.end(), a) != loaded.addresses.end()) continue;
    loaded.addresses.push_back(std::move(a));
  }
  if (snapshot.tableExists("credit_cards")) {
    any = true;
    snapshot.eachRow("SELECT * FROM credit_cards", [&](const Row& row) {
      cancellation.check();
      auto sealed = row.blobView("card_number_encrypted");
      if (!sealed || sealed->empty()) return;
      if (!key) {
        ++loaded.lockedCards;
        return;
      }
      auto number = ChromiumCrypto::decryptSecret(*sealed, *key, std::nullopt);
      if (!number || number->empty() || !looksLikeCardNumber(*number)) {
        ++loaded.undecryptable;
        return;
      }
      ImportedCard card;
      card.number = std::make_shared<velto::SecretBytes>(std::move(*number));
      if (auto m = row.integer("expiration_month"); m && *m >= 1 && *m <= 12) card.expMonth = *m;
      if (auto y = row.integer("expiration_year"); y && *y >= 1) card.expYear = *y >= 100 ? *y : *y + 2000;
      card.name = trimmed(row.storedText("name_on_card"));
      card.nickname = trimmed(row.storedText("nickname"));
      loaded.cards.push_back(std::move(card));
    });
  }
  if (!any) throw ImportError::unreadable("Web Data has no autofill tables");
  return loaded;
}

}  // namespace velto_import
