// The fixed rules of address and card autofill: the rows' values, display forms of countries,
// networks and phones, what makes a submitted address or card worth saving, region codes, the
// Luhn check and card networks, when two addresses are the same place, and prompt lines. Region
// names come from ICU in the current locale and in English (United States).
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>

#include "base/strings.h"
#include "base/utf8.h"
#include "webkit/webkit_autofill.h"

using velto::Value;

namespace {

using Address = WebKitAutofill::Address;

// Counts ICU's white space plus NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR as blanks, so a value
// ending in a pasted line break still trims.
bool isBlankOrBreak(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Trimmed of white space and line breaks at both ends.
std::string trimmed(const std::string& text) {
  // Works on code points through UTF-16 indices, moving with moveIndex32 so a surrogate pair is
  // never split; an all-blank text ends with start == end and gives an empty string.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  int32_t start = 0, end = u.length();
  while (start < end && isBlankOrBreak(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start && isBlankOrBreak(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
  std::string out;
  u.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

// Lower-cases with the root locale so results don't change with the user's language; matches,
// regionCode and sameState compare through it.
std::string lowered(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The first `limit` characters.
std::string prefix(const std::string& text, int32_t limit) {
  // Counts code points, not bytes, so a UTF-8 sequence is never cut in half; text already within
  // the limit comes back unchanged, and 301 'a' characters with limit 300 give 300.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  if (u.countChar32() <= limit) return text;
  std::string out;
  u.tempSubStringBetween(0, u.moveIndex32(0, limit)).toUTF8String(out);
  return out;
}

int32_t characters(const std::string& text) { return icu::UnicodeString::fromUTF8(text).countChar32(); }

// Keeps only ASCII digits; digits of other scripts are dropped, unlike in displayPhone.
std::string digitsOf(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Empty pieces are dropped, so runs of the separator and leading or trailing separators yield no
// empty words: "Ada  King" gives two words.
std::vector<std::string> words(const std::string& text, char separator) {
  std::vector<std::string> out;
  for (auto& piece : velto::strings::split(text, std::string(1, separator)))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
  return velto::strings::join(pieces, separator);
}

// Returns a pointer into the map rather than a copy; it stays valid only while the address is not
// modified, and nullptr tells a missing key apart from an empty value.
const std::string* in(const Address& address, const char* key) {
  auto found = address.find(key);
  return found == address.end() ? nullptr : &found->second;
}

// The region code alone forms the locale, and ICU names it in the given display locale; callers
// treat an empty result as no name.
std::string regionName(const std::string& code, const icu::Locale& locale) {
  icu::UnicodeString name;
  icu::Locale("", code.c_str()).getDisplayCountry(locale, name);
  std::string out;
  name.toUTF8String(out);
  return out;
}

}  // namespace

// ---- entries' values

std::string WebKitAutofill::text(const Entry& entry, const std::string& key) {
  // Missing keys and non-string values both give an empty string, so callers test emptiness rather
  // than presence.
  const Value* v = entry.find(key);
  return v && v->isString() ? trimmed(v->asString()) : std::string();
}

std::string WebKitAutofill::countryName(const std::string& code) {
  if (code.empty()) return "";
  // Uses the default locale so the shown name follows the user's language; when ICU yields nothing
  // the code itself is shown.
  std::string name = regionName(code, icu::Locale::getDefault());
  return name.empty() ? code : name;
}

std::vector<std::string> WebKitAutofill::streetLines(const Entry& entry) {
  std::vector<std::string> lines;
  // Each line is also trimmed of spaces and tabs and blank lines are dropped, so "12 Baker
  // Street\n\n Flat 3" gives two lines.
  for (auto& line : velto::strings::split(text(entry, "street"), "\n")) {
    std::string kept = velto::strings::trim(line, " \t");
    if (!kept.empty()) lines.push_back(kept);
  }
  return lines;
}

// Lookup is exact and case-sensitive: "VISA" is not a key and shows as "Card", as does any network
// the table lacks, such as "card" from network().
std::string WebKitAutofill::networkName(const std::string& network) {
  static const std::map<std::string, std::string> names{{"visa", "Visa"},          {"mastercard", "Mastercard"},
                                                        {"amex", "American Express"}, {"discover", "Discover"},
                                                        {"diners", "Diners Club"},   {"jcb", "JCB"},
                                                        {"unionpay", "UnionPay"}};
  auto found = names.find(network);
  return found == names.end() ? "Card" : found->second;
}

std::string WebKitAutofill::displayPhone(const std::string& phone) {
  std::string digits;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(phone);
  // Digits of any script are converted to their ASCII value, so Arabic-Indic digits count too;
  // everything else, including '+', is ignored.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_isdigit(c)) digits += static_cast<char>('0' + u_charDigitValue(c));
  }
  // An 11-digit number with a leading 1 is reduced to ten digits: "1 (212) 555-0100" gives
  // 12125550100, then 2125550100, shown as "+1 212-555-0100".
  if (digits.size() == 11 && digits[0] == '1') digits.erase(0, 1);
  // Any other length, such as the 12 digits of "+44 20 7946 0958", returns the input untouched.
  if (digits.size() != 10) return phone;
  return "+1 " + digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
}

std::string WebKitAutofill::compactPhone(const std::string& phone) {
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(phone);
  // Keeps every code point with a numeric value in its own script rather than converting it, so
  // "٠١٢" stays as it is.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_getNumericValue(c) != U_NO_NUMERIC_VALUE) velto::strings::appendUTF8(out, static_cast<uint32_t>(c));
  }
  // The '+' survives only when it leads after spaces and tabs: " +1 (212) 555-0100" gives
  // "+12125550100".
  std::string lead = velto::strings::trim(phone, " \t");
  return (!lead.empty() && lead[0] == '+' ? "+" : "") + out;
}

std::string WebKitAutofill::addressValue(const Entry& entry, const std::string& type) {
  // Names split on single spaces: "Ada King Lovelace" gives given "Ada", family "Lovelace" and
  // additional "King"; a one-word name has no family or additional name.
  std::vector<std::string> name = words(text(entry, "name"), ' ');
  std::vector<std::string> lines = streetLines(entry);
  if (type == "name") return text(entry, "name");
  if (type == "given-name") return name.empty() ? "" : name.front();
  if (type == "family-name") return name.size() >= 2 ? name.back() : "";
  if (type == "additional-name")
    return name.size() >= 3 ? joined(std::vector<std::string>(name.begin() + 1, name.end() - 1), " ") : "";
  if (type == "organization") return text(entry, "organization");
  if (type == "street-address" || type == "address-line1") return lines.empty() ? "" : lines[0];
  if (type == "address-line2") return lines.size() >= 2 ? lines[1] : "";
  // Third and later street lines are joined with ", " so an address with more lines still fills
  // one field.
  if (type == "address-line3") return lines.size() >= 3 ? joined(std::vector<std::string>(lines.begin() + 2, lines.end()), ", ") : "";
  if (type == "address-level2") return text(entry, "city");
  if (type == "address-level1") return text(entry, "state");
  if (type == "postal-code") return text(entry, "postalCode");
  // The stored region code is turned into its display name in the default locale.
  if (type == "country") return countryName(text(entry, "country"));
  if (type == "email") return text(entry, "email");
  // Every type starting with "tel" gets the whole stored phone, not a part of it.
  if (type.rfind("tel", 0) == 0) return text(entry, "phone");
  // Any other type gives an empty value and so no row.
  return "";
}

std::optional<WebKitAutofillDropdown::Row> WebKitAutofill::addressRow(const std::string& id, const Entry& entry,
                                                                      const std::string& type) {
  // An empty value means the entry has nothing for this field, so no row is offered.
  std::string value = addressValue(entry, type);
  if (value.empty()) return std::nullopt;
  bool phone = type.rfind("tel", 0) == 0;
  std::vector<std::string> lines = streetLines(entry);
  std::string first = lines.empty() ? "" : lines[0];
  // Detail candidates are tried in order and chosen to add what the title lacks: an email field
  // shows the phone, a phone field the email, a first street line the second line, other fields
  // the first street line.
  std::vector<std::string> candidates;
  if (type == "email") candidates = {text(entry, "phone"), text(entry, "name"), first};
  else if (phone) candidates = {text(entry, "email"), text(entry, "name"), first};
  else if (type == "street-address" || type == "address-line1")
    candidates = {lines.size() >= 2 ? lines[1] : "", text(entry, "name"), text(entry, "city")};
  else candidates = {first, text(entry, "city"), text(entry, "name")};
  WebKitAutofillDropdown::Row row;
  row.id = id;
  row.title = phone ? compactPhone(value) : value;
  // The first non-empty candidate that differs from the title wins; with none left, detail stays
  // empty.
  for (const auto& candidate : candidates) {
    if (!candidate.empty() && candidate != value) {
      row.detail = candidate;
      break;
    }
  }
  row.symbol = "mappin.and.ellipse";
  return row;
}

std::optional<WebKitAutofillDropdown::Row> WebKitAutofill::cardRow(const std::string& id, const Entry& entry,
                                                                   const std::string& type) {
  // The label is the display network name, a fixed run of formatting characters and the stored
  // last four digits.
  std::string label = networkName(text(entry, "network")) +
                      "  \u202A\u2022\u2060\u2006\u2060\u2022\u2060\u2006\u2060" + text(entry, "last4") + "\u202C";
  // Missing or non-number fields read as 0, which fails the expiry test below; fractional values
  // are truncated.
  auto whole = [&](const char* key) {
    const Value* v = entry.find(key);
    return v && v->isNumber() ? static_cast<long>(v->asDouble()) : 0L;
  };
  long month = whole("expMonth"), year = whole("expYear");
  std::string expiry;
  // Expiry is shown only when both parts are positive: expMonth 7 and expYear 2027 give "07/27"
  // and a label ending " • 07/27".
  if (month >= 1 && year >= 1) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02ld/%02ld", month, year % 100);
    expiry = buffer;
    label += " \u2022 " + expiry;
  }
  WebKitAutofillDropdown::Row row;
  row.id = id;
  row.symbol = "creditcard";
  if (type == "cc-name" || type == "cc-given-name" || type == "cc-family-name") {
    std::string name = text(entry, "name");
    // A card without a name gives no row for any name field; a non-empty trimmed name has at least
    // one word, so parts is never empty here.
    if (name.empty()) return std::nullopt;
    std::vector<std::string> parts = words(name, ' ');
    row.title = type == "cc-name" ? name : type == "cc-given-name" ? parts.front() : parts.back();
    row.detail = label;
  } else if (type == "cc-csc") {
    // A security code field never gets a row, whatever the entry holds.
    return std::nullopt;
  } else if (type.rfind("cc-exp", 0) == 0 && !expiry.empty()) {
    row.title = expiry;
    row.detail = label;
  } else {
    // The number and every other card type show the label itself, with no detail.
    row.title = label;
  }
  return row;
}

bool WebKitAutofill::matches(const WebKitAutofillDropdown::Row& row, const std::string& typed) {
  // Matching is case-insensitive through root lower-casing; an empty typed text is a prefix of
  // every title, so all rows match.
  std::string needle = lowered(typed);
  std::string title = lowered(row.title);
  if (title.rfind(needle, 0) == 0) return true;
  std::string word;
  // Walks one past the end so the last word is checked; words break only at ASCII spaces and
  // commas, so "bak" matches "12 Baker Street" but "aker" does not.
  for (size_t i = 0; i <= title.size(); ++i) {
    if (i == title.size() || title[i] == ' ' || title[i] == ',') {
      if (!word.empty() && word.rfind(needle, 0) == 0) return true;
      word.clear();
    } else {
      word += title[i];
    }
  }
  return false;
}

// ---- importable addresses and cards

std::string WebKitAutofill::defaultRegion() {
  // Falls back to "US" when the default locale carries no country, as a bare-language locale does.
  const char* country = icu::Locale::getDefault().getCountry();
  return country && *country ? country : "US";
}

std::optional<std::string> WebKitAutofill::regionCode(const std::string& value, const std::string& shown) {
  std::vector<std::string> candidates;
  // The raw value is tried before the shown text, and blank ones are skipped.
  for (const std::string* text : {&value, &shown}) {
    std::string kept = velto::strings::trim(*text, " \t");
    if (!kept.empty()) candidates.push_back(kept);
  }
  // A two-letter alphabetic candidate is taken as a code without checking that it exists: "us"
  // becomes "US".
  for (const auto& candidate : candidates) {
    if (candidate.size() == 2 && std::isalpha(static_cast<unsigned char>(candidate[0])) &&
        std::isalpha(static_cast<unsigned char>(candidate[1]))) {
      return std::string{static_cast<char>(std::toupper(candidate[0])), static_cast<char>(std::toupper(candidate[1]))};
    }
  }
  // Otherwise each candidate is compared case-insensitively with every ISO region's name, in the
  // user's locale and in US English, so value "840" with shown "United States" yields "US".
  icu::Locale english("en", "US");
  for (const auto& candidate : candidates) {
    std::string wanted = lowered(candidate);
    for (const char* const* code = uloc_getISOCountries(); *code; ++code) {
      if (std::char_traits<char>::length(*code) != 2) continue;
      if (lowered(regionName(*code, icu::Locale::getDefault())) == wanted ||
          lowered(regionName(*code, english)) == wanted)
        return std::string(*code);
    }
  }
  // With no match the caller picks the region, and importableAddress uses defaultRegion().
  return std::nullopt;
}

std::optional<Address> WebKitAutofill::importableAddress(const Value& object) {
  if (!object.isObject()) return std::nullopt;
  Address address;
  // Only keys that addressKeys() lists are read; non-string values are skipped as if absent, so
  // "street": 7 counts as no street.
  for (const std::string& key : addressKeys()) {
    const Value* v = object.find(key);
    if (!v || !v->isString()) continue;
    std::string kept = trimmed(v->asString());
    // Values are trimmed, dropped when blank and cut to 300 characters.
    if (!kept.empty()) address[key] = prefix(kept, 300);
  }
  const Value* shown = object.find("countryText");
  auto region = regionCode(address.count("country") ? address["country"] : "",
                           shown && shown->isString() ? shown->asString() : "");
  // country is always set from here on, to a recognized code or the default region, before the
  // checks that depend on it.
  address["country"] = region ? *region : defaultRegion();
  // Street and city are required everywhere; state and postal code only for the US.
  if (!address.count("street") || !address.count("city")) return std::nullopt;
  if (address["country"] == "US") {
    // Five digits with an optional four-digit extension and optional hyphen: "62701", "62701-1234"
    // and "627011234" pass, "62701-123" fails.
    static const std::regex zip("^[0-9]{5}(-?[0-9]{4})?$");
    if (!address.count("state") || !address.count("postalCode") || !std::regex_match(address["postalCode"], zip))
      return std::nullopt;
  }
  if (const std::string* email = in(address, "email")) {
    // Exactly one '@' and no white space; the part after '@' is captured as the domain.
    static const std::regex mail(R"(^[^@\s]+@([^@\s]+)$)");
    std::smatch parts;
    if (!std::regex_match(*email, parts, mail)) return std::nullopt;
    std::string domain = parts[1].str();
    bool inner = false;
    // The domain needs a dot that is neither its first nor its last character: "example.org"
    // passes, "example" and ".org" fail.
    for (size_t i = 1; i + 1 < domain.size(); ++i) inner = inner || domain[i] == '.';
    if (!inner) return std::nullopt;
  }
  // A phone needs at least seven ASCII digits; "123-456" has six and rejects the whole address.
  if (const std::string* phone = in(address, "phone"); phone && digitsOf(*phone).size() < 7) return std::nullopt;
  return address;
}

bool WebKitAutofill::luhn(const std::string& number) {
  // Only 12 to 19 characters are accepted and any non-digit, a space included, fails, so numbers
  // must come without separators.
  if (number.size() < 12 || number.size() > 19) return false;
  int sum = 0;
  // Walks from the last digit, doubling every second one and subtracting 9 from doubles above 9;
  // "4111111111111111" sums 8 + 14 + 8 = 30, divisible by 10, so it passes.
  for (size_t i = 0; i < number.size(); ++i) {
    char c = number[number.size() - 1 - i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (i % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return sum % 10 == 0;
}

std::optional<WebKitAutofill::NewCard> WebKitAutofill::importableCard(const Value& object) {
  if (!object.isObject()) return std::nullopt;
  // A submission flagged as filled is rejected, so a card autofill itself entered is not offered
  // again.
  if (const Value* filled = object.find("filled"); filled && filled->isBool() && filled->asBool()) return std::nullopt;
  const Value* number = object.find("number");
  if (!number || !number->isString() || !luhn(number->asString())) return std::nullopt;
  auto whole = [&](const char* key) {
    const Value* v = object.find(key);
    return v && v->isNumber() ? static_cast<int>(v->asDouble()) : 0;
  };
  // A missing or non-number month or year reads as 0 and fails below.
  int month = whole("expMonth"), year = whole("expYear");
  if (month < 1 || month > 12) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The local clock decides expiry; a card expiring in the current month is still accepted.
  localtime_r(&now, &local);
  int thisYear = local.tm_year + 1900, thisMonth = local.tm_mon + 1;
  // The year is compared as a full calendar year, so a two-digit 27 counts as long past; the
  // window runs from this month up to 24 years ahead, and 25 years ahead is rejected.
  if (year < thisYear || (year == thisYear && month < thisMonth) || year >= thisYear + 25) return std::nullopt;
  const Value* name = object.find("name");
  // The number is kept as given; the name is cut to 200 characters and is empty when missing or
  // not a string.
  return NewCard{number->asString(), name && name->isString() ? prefix(name->asString(), 200) : "", month, year};
}

std::string WebKitAutofill::network(const std::string& number) {
  // lead(n) gives the first n characters as a number, or -1 when the number is shorter or one of
  // them is not a digit, so a short or empty number matches no range.
  auto lead = [&](size_t n) -> int {
    if (number.size() < n) return -1;
    for (size_t i = 0; i < n; ++i)
      if (number[i] < '0' || number[i] > '9') return -1;
    return std::stoi(number.substr(0, n));
  };
  int one = lead(1), two = lead(2), three = lead(3), four = lead(4);
  // Checks run in this order and the first hit wins; ranges are inclusive: 2221–2720 is Mastercard
  // while 2721 falls through to "card", and 644–649 and 65 are Discover but 643 is not.
  if (one == 4) return "visa";
  if (two >= 51 && two <= 55) return "mastercard";
  if (four >= 2221 && four <= 2720) return "mastercard";
  if (two == 34 || two == 37) return "amex";
  if (four == 6011 || two == 65 || (three >= 644 && three <= 649)) return "discover";
  if ((three >= 300 && three <= 305) || two == 36 || two == 38 || two == 39) return "diners";
  if (four >= 3528 && four <= 3589) return "jcb";
  if (two == 62) return "unionpay";
  // "card" is the fallback for anything else, an empty number included.
  return "card";
}

// ---- comparisons

std::string WebKitAutofill::folded(const std::string& text) {
  // Lower-cases, keeps letters, digits and combining marks, and turns every other run into a
  // single space with none at the ends: "  Ça, va—BIEN! " becomes "ça va bien".
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::vector<std::string> pieces;
  std::string piece;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    // Keeping combining marks keeps a decomposed accent with its letter instead of splitting the
    // word there.
    if (u_isalnum(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK)) {
      velto::strings::appendUTF8(piece, static_cast<uint32_t>(c));
    } else if (!piece.empty()) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return joined(pieces, " ");
}

bool WebKitAutofill::sameValue(const std::string& key, const std::string& saved, const std::string& fresh) {
  // Phones match when the last ten digits, or fewer, of either one end the other, so "+44 20 7946
  // 0958" and "020 7946 0958" agree on 2079460958.
  if (key == "phone") {
    std::string a = digitsOf(saved), b = digitsOf(fresh);
    auto endsWithLastTen = [](const std::string& whole, const std::string& other) {
      std::string tail = other.size() > 10 ? other.substr(other.size() - 10) : other;
      return whole.size() >= tail.size() && whole.compare(whole.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWithLastTen(a, b) || endsWithLastTen(b, a);
  }
  if (key == "postalCode") {
    // Postal codes compare on their first five ASCII letters or digits, lower-cased: "NW1 6XE" and
    // "nw16x" both give "nw16x".
    auto code = [](const std::string& text) {
      std::string out;
      for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out.substr(0, 5);
    };
    return code(saved) == code(fresh);
  }
  // Every other field compares folded, so differences in case, punctuation and spacing don't
  // matter.
  return folded(saved) == folded(fresh);
}

bool WebKitAutofill::sameStreet(const std::string& saved, const std::string& fresh) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : velto::strings::split(text, "\n"))
      if (!line.empty()) out.push_back(folded(line));
    return out;
  };
  auto a = lines(saved), b = lines(fresh);
  // Only the lines both streets have are compared, so a street that matches the start of a longer
  // one counts as the same, while "Flat 3" against "Flat 4" differs.
  size_t n = std::min(a.size(), b.size());
  // With no non-empty line on one side, as with "\n", the streets never match.
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool WebKitAutofill::sameState(const std::string& saved, const std::string& fresh) {
  std::optional<std::string> shortValue, longValue;
  // One side must be exactly two characters and the other longer; two codes or two names give
  // false here and are left to sameValue.
  if (characters(saved) == 2) shortValue = saved;
  else if (characters(fresh) == 2) shortValue = fresh;
  if (characters(saved) > 2) longValue = saved;
  else if (characters(fresh) > 2) longValue = fresh;
  if (!shortValue || !longValue) return false;
  std::string code = lowered(*shortValue), name = lowered(*longValue);
  std::string initials;
  // The long name matches when its word initials equal the code or when it starts with it: "north
  // carolina" gives "nc", "california" starts with "ca", and "cl" matches neither.
  for (const auto& word : words(name, ' ')) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(word);
    velto::strings::appendUTF8(initials, static_cast<uint32_t>(u.char32At(0)));
  }
  return initials == code || name.rfind(code, 0) == 0;
}

bool WebKitAutofill::sameAddress(const Address& saved, const Address& fresh) {
  // Street and city must appear on both sides or on neither; a postal code missing on one side is
  // tolerated, but when both have one they must agree.
  for (const char* key : {"street", "city", "postalCode"}) {
    const std::string* a = in(saved, key);
    const std::string* b = in(fresh, key);
    if (a && b) {
      bool same = std::string(key) == "street" ? sameStreet(*a, *b) : sameValue(key, *a, *b);
      if (!same) return false;
    } else if ((a || b) && std::string(key) != "postalCode") {
      return false;
    }
  }
  // These fields are compared only when both addresses have them, so a name on one side alone does
  // not tell the addresses apart.
  for (const char* key : {"name", "organization", "email", "phone", "state", "country"}) {
    const std::string* a = in(saved, key);
    const std::string* b = in(fresh, key);
    if (!a || !b) continue;
    if (sameValue(key, *a, *b)) continue;
    // A state that differs as text may still agree as code and name, such as "NY" and "New York".
    if (std::string(key) == "state" && sameState(*a, *b)) continue;
    return false;
  }
  return true;
}

// ---- display lines

namespace {

// Builds "City, State Postal" with each part left out when absent, e.g. "Springfield, IL 62701",
// or "" when none of the three is present.
std::string locality(const Address& address) {
  std::vector<std::string> stateAndCode;
  if (auto s = in(address, "state")) stateAndCode.push_back(*s);
  if (auto c = in(address, "postalCode")) stateAndCode.push_back(*c);
  std::vector<std::string> parts;
  if (auto city = in(address, "city")) parts.push_back(*city);
  std::string second = joined(stateAndCode, " ");
  if (!second.empty()) parts.push_back(second);
  return joined(parts, ", ");
}

// Empty lines are skipped; lines are not trimmed here.
void streetInto(std::vector<std::string>& out, const Address& address) {
  if (auto street = in(address, "street"))
    for (auto& line : velto::strings::split(*street, "\n"))
      if (!line.empty()) out.push_back(line);
}

}  // namespace

// One display line per part present: name, organization, each street line, locality, country name,
// email and the formatted phone.
std::vector<std::string> WebKitAutofill::summary(const Address& address) {
  std::vector<std::string> out;
  if (auto v = in(address, "name")) out.push_back(*v);
  if (auto v = in(address, "organization")) out.push_back(*v);
  streetInto(out, address);
  if (std::string line = locality(address); !line.empty()) out.push_back(line);
  if (auto v = in(address, "country")) out.push_back(countryName(*v));
  if (auto v = in(address, "email")) out.push_back(*v);
  if (auto v = in(address, "phone")) out.push_back(displayPhone(*v));
  return out;
}

// The postal block leaves out name, email and phone and joins its lines with newlines.
std::string WebKitAutofill::addressBlock(const Address& address) {
  std::vector<std::string> out;
  if (auto v = in(address, "organization")) out.push_back(*v);
  streetInto(out, address);
  if (std::string line = locality(address); !line.empty()) out.push_back(line);
  if (auto v = in(address, "country")) out.push_back(countryName(*v));
  return joined(out, "\n");
}
