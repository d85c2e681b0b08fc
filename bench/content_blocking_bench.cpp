// The content blocker's compile of the shipped rule sets with a user's filter list of 100,000
// lines: the list parsed into rules, selectors and strict hosts, the shipped ".rules" read and
// inflated, everything packed into list texts and compiled by WebKit's own store. Beside it, the
// limit: WebKit compiling the same list texts alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_pairs.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/glib/main_context.h"
#include "platform/webkit/content_rule_list_store.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_rule_packer.h"
#include "webkit/webkit_user_filters.h"

namespace {

namespace fs = std::filesystem;

const std::string& rulesFolder() {
  static const std::string folder = std::string(VELTO_BUILD_DIR) + "/Velto.app/Contents/Resources/ContentRules";
  return folder;
}

const std::vector<std::string>& shipped() {
  static const std::vector<std::string> ids{"ublock-filters", "urlhaus-full", "annoyances-cookies"};
  return ids;
}

// A user's list as people write them: network rules of every kind, hosts-file lines, cosmetic and
// procedural filters, comments.
const std::string& userList() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; i < 100000; ++i) {
      std::string n = std::to_string(i);
      switch (i % 10) {
        case 0: out += "! section " + n + "\n"; break;
        case 1: out += "||ads" + n + ".test^\n"; break;
        case 2: out += "||cdn" + n + ".test^$script,third-party\n"; break;
        case 3: out += "@@||ok" + n + ".test^$image,domain=news.test\n"; break;
        case 4: out += "0.0.0.0 track" + n + ".test\n"; break;
        case 5: out += "/banner" + n + "/*/img^$image\n"; break;
        case 6: out += "site" + n + ".test##.ad-" + n + "\n"; break;
        case 7: out += "##div.card" + n + ":has-text(Sponsored):upward(2)\n"; break;
        case 8: out += "|https://x" + n + ".test/path|\n"; break;
        default: out += "||a" + n + ".test^$domain=b.*\n"; break;
      }
    }
    return out;
  }();
  return text;
}

webkit::WKContentRuleListStore& store() {
  static auto made = [] {
    dispatch::adoptMainThread();
    glib::driveDefaultContext();
    fs::path folder = fs::temp_directory_path() / ("velto-blocking-bench-" + std::to_string(::getpid()));
    return webkit::WKContentRuleListStore::storeWithURL(folder.string());
  }();
  return *made;
}

// Compiles every text under a fresh identifier, waits for all, and removes them again.
void compileAll(const std::vector<std::string>& texts, int64_t round) {
  size_t left = texts.size();
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string id = "bench-" + std::to_string(round) + "-" + std::to_string(i);
    store().compileContentRuleList(id, texts[i], [&left](webkit::ContentRuleListRef, std::optional<std::string>) { --left; });
  }
  foundation::RunLoop::main().runUntil([&] { return left == 0; }, std::chrono::minutes(5));
  for (size_t i = 0; i < texts.size(); ++i)
    store().removeContentRuleList("bench-" + std::to_string(round) + "-" + std::to_string(i), nullptr);
}

void BM_BlockerCompile(benchmark::State& state) {
  int64_t round = 0;
  for (auto _ : state) {
    auto filters = WebKitUserFilters::parse(userList());
    auto texts = WebKitContentBlocker::assemble(shipped(), rulesFolder(), filters.network);
    compileAll(texts, ++round);
  }
}
BENCHMARK(BM_BlockerCompile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_WebKitCompileBare(benchmark::State& state) {
  auto filters = WebKitUserFilters::parse(userList());
  auto texts = WebKitContentBlocker::assemble(shipped(), rulesFolder(), filters.network);
  int64_t round = 1000;
  for (auto _ : state) compileAll(texts, ++round);
}
BENCHMARK(BM_WebKitCompileBare)->Unit(benchmark::kMillisecond)->Iterations(1);

VELTO_BENCH_PAIR("shipped lists and a 100,000-line user filter compiled", "BM_BlockerCompile/iterations:1",
                 "BM_WebKitCompileBare/iterations:1");

}  // namespace
