// The autofill page script's messages as a page could post them (any JSON): the reader keeps only
// its kinds' fields within their limits and passes what it kept again unchanged; the address and
// card of a submission become a savable address (every value within 300 characters, the country
// a two-letter region code) or card (a number that passes the Luhn check, a month of the year)
// or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "webkit/webkit_autofill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = velto::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto once = WebKitAutofill::checkedMessage(*parsed);
  if (!once) return 0;
  auto twice = WebKitAutofill::checkedMessage(*once);
  FUZZ_CHECK(twice && velto::JSONText(*twice) == velto::JSONText(*once));
  const velto::Value& body = (*once)["data"];
  for (const auto& [key, value] : body.asObject())
    if (value.isString()) FUZZ_CHECK(value.asString().size() <= 4 * WebKitAutofill::kSubmittedLength);
  if (auto address = WebKitAutofill::importableAddress(body["address"])) {
    for (const auto& [key, value] : *address) FUZZ_CHECK(!value.empty() && value.size() <= 4 * 300);
    const std::string& country = address->at("country");
    FUZZ_CHECK(country.size() == 2 && std::isupper(static_cast<unsigned char>(country[0])) &&
               std::isupper(static_cast<unsigned char>(country[1])));
    FUZZ_CHECK(address->count("street") && address->count("city"));
  }
  if (auto card = WebKitAutofill::importableCard(body["card"])) {
    FUZZ_CHECK(WebKitAutofill::luhn(card->number));
    FUZZ_CHECK(card->month >= 1 && card->month <= 12);
  }
  return 0;
}
