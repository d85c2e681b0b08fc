// The bookmarks HTML import over a generated 60 MiB export (3,000 folders of 150 links, titles
// with accents, icons as data URLs), as the import module answers it (the JSON of the tree,
// written while the file is read), beside the limit: a bare pass of an HTML tokenizer over the
// same bytes (the file read, each tag's name and its attributes' extent found). Besides the
// time it prints each side's peak memory as a multiple of the file's size; the import should
// stay under 5 times the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/files.h"
#include "bench/bench_pairs.h"
#include "import/file_imports.h"

namespace {

constexpr size_t kFileSize = 60u << 20;

const std::string& exportFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/velto-bookmarks-bench-XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::string file = folder + "/bookmarks.html";
    std::ofstream out(file, std::ios::binary);
    std::string html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    size_t written = 0;
    for (int folder = 0; written + html.size() < kFileSize; ++folder) {
      html += "    <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000500\">Folder " + std::to_string(folder) +
              " \xC3\xA9t\xC3\xA9</H3>\n    <DL><p>\n";
      for (int i = 0; i < 150; ++i) {
        html += "        <DT><A HREF=\"https://site" + std::to_string(i) + ".example/articles/" + std::to_string(folder) +
                "/page?id=" + std::to_string(i) + "&amp;ref=export\" ADD_DATE=\"1700000123\" "
                "ICON=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAAXNSR0IArs4c6QAAAA\">"
                "Article " + std::to_string(i) + " of folder " + std::to_string(folder) + " \xE2\x80\x94 caf\xC3\xA9 &amp; cr\xC3\xA8me</A>\n";
      }
      html += "    </DL><p>\n";
      out << html;
      written += html.size();
      html.clear();
    }
    out << "</DL><p>\n";
    std::atexit([] { std::filesystem::remove_all(std::filesystem::path(exportFile()).parent_path()); });
    return file;
  }();
  return path;
}

// Kept once: the file is gone by the time the memory line is printed.
double fileSize() {
  static const double size = static_cast<double>(std::filesystem::file_size(exportFile()));
  return size;
}

double statusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) * 1024.0;
  }
  return 0;
}

// The peak resident memory the work added: the kernel's high-water mark is reset to the current
// size first ("5" to clear_refs), so only this work's growth counts.
double peakOf(const std::function<void()>& work) {
  if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  double before = statusBytes("VmRSS:");
  work();
  return statusBytes("VmHWM:") - before;
}

double importPeak = 0, tokenizerPeak = 0;

void importOnce() {
  std::string json = velto_import::NetscapeBookmarks::loadJSON(exportFile());
  benchmark::DoNotOptimize(json.data());
}

// The least any HTML tokenizer does: the file read once, then every tag's name found and the
// tag skipped to its ">" (attribute values in quotes included).
void tokenizeOnce() {
  auto read = velto::files::readBounded(exportFile(), kFileSize * 2);
  const std::string& text = read.contents;
  size_t tags = 0, nameBytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '/') ++j;
    size_t start = j;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) != 0)) ++j;
    nameBytes += j - start;
    char quote = 0;
    for (; j < text.size(); ++j) {
      char c = text[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    ++tags;
    i = j;
  }
  benchmark::DoNotOptimize(tags + nameBytes);
}

void BM_BookmarksHTMLImport(benchmark::State& state) {
  fileSize();
  if (importPeak == 0) importPeak = peakOf(importOnce);
  for (auto _ : state) importOnce();
  state.counters["peak/file"] = importPeak / fileSize();
}

void BM_BareHTMLTokenizer(benchmark::State& state) {
  fileSize();
  if (tokenizerPeak == 0) tokenizerPeak = peakOf(tokenizeOnce);
  for (auto _ : state) tokenizeOnce();
  state.counters["peak/file"] = tokenizerPeak / fileSize();
}

// Printed after the pairs: the import's peak beside the bare pass's (which holds the file once).
const bool kMemoryLine = [] {
  std::atexit([] {
    if (importPeak == 0 || tokenizerPeak == 0) return;
    double size = fileSize();
    std::printf("memory: bookmarks HTML import, %.0f MiB file: peak %.0f MiB (%.2fx the file, bound 5x) vs %.0f MiB "
                "bare: ratio %.2f\n",
                size / 1048576, importPeak / 1048576, importPeak / size, tokenizerPeak / 1048576,
                tokenizerPeak / importPeak);
  });
  return true;
}();

}  // namespace

BENCHMARK(BM_BareHTMLTokenizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BookmarksHTMLImport)->Unit(benchmark::kMillisecond);

VELTO_BENCH_PAIR("bookmarks HTML import, 60 MiB", "BM_BookmarksHTMLImport", "BM_BareHTMLTokenizer");
