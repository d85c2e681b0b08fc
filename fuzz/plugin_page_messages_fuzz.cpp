// A plug-in's line as the page-message responder reads it: any line that isn't a "page.post" call
// is left alone; a call's reply is one JSON object line with exactly a result or an error, its id
// copied from the call; a page's message becomes a line that reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "plugins/runtime/plugin_page_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  bool posted = false;
  auto reply = plugins::PluginPageMessages::answer(line, size % 2 == 0, [&](const plugins::PagePost& post) {
    posted = true;
    FUZZ_CHECK(post.json.size() <= plugins::PluginPageMessages::kPostLimit);
    FUZZ_CHECK(velto::parseJSON(post.json).ok());
    return size % 3 == 0 ? std::optional<std::string>("overloaded") : std::nullopt;
  });
  if (reply) {
    FUZZ_CHECK(!reply->empty() && reply->back() == '\n');
    auto parsed = velto::parseJSON(std::string_view(*reply).substr(0, reply->size() - 1), velto::JSONTop::ObjectOrArray);
    FUZZ_CHECK(parsed.ok() && parsed->isObject());
    FUZZ_CHECK((parsed->find("result") != nullptr) != (parsed->find("error") != nullptr));
    auto call = velto::parseJSON(line);
    const velto::Value* id = call->find("id");
    FUZZ_CHECK((id == nullptr) == (parsed->find("id") == nullptr));
    if (id) FUZZ_CHECK(*parsed->find("id") == *id);
  } else {
    FUZZ_CHECK(!posted);
  }
  if (auto toPlugin = plugins::PluginPageMessages::fromPage(velto::Value(line), "b1")) {
    auto back = velto::parseJSON(std::string_view(*toPlugin).substr(0, toPlugin->size() - 1));
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK((*back)["pageMessage"] == *velto::parseJSON(line));
  }
  return 0;
}
