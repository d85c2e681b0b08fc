// The hot path of address autofill while the user types: every keystroke in a served field
// filters the entries loaded for it again into suggestion rows (each entry's value for the field
// type, its detail, the typed prefix on the title and its words, duplicates dropped), against a
// bare pass over the same entries comparing the typed text with the start of each street line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_pairs.h"
#include "webkit/webkit_autofill.h"

namespace {

const std::vector<WebKitAutofill::Entry>& entries() {
  static const auto list = [] {
    std::vector<WebKitAutofill::Entry> out;
    for (int i = 0; i < 50; ++i) {
      out.push_back(velto::Value::Object{{"id", "a" + std::to_string(i)},
                                         {"name", "Person Number " + std::to_string(i)},
                                         {"street", std::to_string(i) + " Baker Street\nFlat " + std::to_string(i % 7)},
                                         {"city", i % 2 ? "London" : "Leeds"},
                                         {"country", "GB"}});
    }
    return out;
  }();
  return list;
}

void BM_AutofillRowsWhileTyping(benchmark::State& state) {
  WebKitAutofill::Target target;
  target.kind = WebKitAutofill::Kind::address;
  target.type = "address-line1";
  target.typed = "bak";
  for (auto _ : state) benchmark::DoNotOptimize(WebKitAutofill::rows(entries(), target));
}
BENCHMARK(BM_AutofillRowsWhileTyping);

// The least any filter must do: look at each entry's street and compare its start.
void BM_BareStreetPrefixes(benchmark::State& state) {
  for (auto _ : state) {
    size_t kept = 0;
    for (const auto& entry : entries()) {
      const velto::Value* street = entry.find("street");
      kept += street && street->asString().compare(0, 3, "bak") == 0;
    }
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_BareStreetPrefixes);

}  // namespace

VELTO_BENCH_PAIR("address rows of 50 entries for a typed prefix", "BM_AutofillRowsWhileTyping", "BM_BareStreetPrefixes");
