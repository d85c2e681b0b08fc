// The vault listing request, through the core's C function: a request it refuses says why in a
// JSON detail; an answer is {"open","pending","present"}, every id in it is present once, no id
// to open or pending is among the known ones, and the answer doesn't depend on the order in which
// the folder listed its names.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "fuzz/sync_core_fuzz_support.h"

namespace {

std::vector<std::string> strings(const velto::Value* list) {
  std::vector<std::string> out;
  if (!list || !list->isArray()) return out;
  for (const auto& item : list->asArray()) {
    if (item.isString()) out.push_back(item.asString());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto_fuzz::CoreOutput output;
  velto_status status = velto_vault_list(data, size, &output.buffer);
  velto_fuzz::checkRefusesFilledOutput([&](velto_buf* out) { return velto_vault_list(data, size, out); });
  if (status != VELTO_OK) {
    FUZZ_CHECK(status == VELTO_BAD_ARGUMENT || status == VELTO_TOO_LARGE);
    velto_fuzz::checkFailureDetail(output);
    return 0;
  }
  auto reply = velto::parseJSON(output.text());
  FUZZ_CHECK(reply && reply->isObject() && reply->asObject().size() == 3);
  for (const char* key : {"open", "pending", "present"}) {
    const velto::Value* list = reply->find(key);
    FUZZ_CHECK(list && list->isArray());
    for (const auto& item : list->asArray()) FUZZ_CHECK(item.isString());
  }
  std::vector<std::string> present = strings(reply->find("present"));
  std::set<std::string> presentSet(present.begin(), present.end());
  FUZZ_CHECK(presentSet.size() == present.size());

  // The request as the strict reader sees it, when it does (the core's reader may be stricter).
  auto request = velto::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  std::vector<std::string> names, known;
  if (request->isObject()) {
    names = strings(request->find("names"));
    known = strings(request->find("known"));
  } else if (request->isArray() && !request->asArray().empty()) {
    names = strings(&request->asArray()[0]);
    if (request->asArray().size() > 1) known = strings(&request->asArray()[1]);
  }
  std::set<std::string> knownSet(known.begin(), known.end());
  for (const char* key : {"open", "pending"}) {
    for (const std::string& id : strings(reply->find(key))) {
      FUZZ_CHECK(presentSet.contains(id));
      FUZZ_CHECK(!knownSet.contains(id));
    }
  }

  std::reverse(names.begin(), names.end());
  velto::Value::Array nameList(names.begin(), names.end());
  velto::Value::Array knownList(known.begin(), known.end());
  std::string reordered = velto::JSONText(velto::Value(velto::Value::Object{
      {"names", velto::Value(std::move(nameList))}, {"known", velto::Value(std::move(knownList))}}));
  velto_fuzz::CoreOutput again;
  FUZZ_CHECK(velto_vault_list(reinterpret_cast<const uint8_t*>(reordered.data()), reordered.size(),
                              &again.buffer) == VELTO_OK);
  FUZZ_CHECK(again.text() == output.text());
  return 0;
}
