// The UI's blocks and the service's answers over them: the bytes are read as passages (pieces
// split at 0x1F, passages at 0x1E) and, after 0x1D, as a marked translation (runs split at 0x1C,
// each "link\x1Btext"). Packs cover every passage once within their limits, an untouched pack
// restores every passage that can be, any answer gives one entry per passage, and sentence runs
// join back into their text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/translation/text_units.h"
#include "shell/translation/linked_pieces.h"
#include "shell/translation/packed_passages.h"
#include "shell/translation/passage_dispatch.h"
#include "shell/translation/sentence_runs.h"

namespace {

std::vector<std::string> split(std::string_view text, char at) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == at) {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace translation;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\x1d');
  std::string_view source = input.substr(0, cut);
  std::vector<Passage> passages;
  for (const std::string& passage : split(source, '\x1e')) passages.push_back(split(passage, '\x1f'));

  auto packs = PackedPassages::packs(passages, 600, 24);
  size_t next = 0;
  for (const PackRange& range : packs) {
    FUZZ_CHECK(range.begin == next && range.end > range.begin);
    FUZZ_CHECK(range.end - range.begin <= 24);
    size_t total = 0;
    for (size_t p = range.begin; p < range.end; ++p) total += PackedPassages::size(passages[p]) + (p > range.begin ? 3 : 0);
    FUZZ_CHECK(range.end - range.begin == 1 || total <= 600);
    next = range.end;
  }
  FUZZ_CHECK(next == passages.size());

  auto restored = PackedPassages::parts(PackedPassages::text(passages), passages);
  FUZZ_CHECK(restored.size() == passages.size());
  for (size_t p = 0; p < passages.size(); ++p) {
    bool restorable = true;
    for (const std::string& piece : passages[p]) restorable = restorable && !translation_service::isBlank(piece);
    if (restorable) FUZZ_CHECK(restored[p] == passages[p]);
  }
  auto linked = LinkedPieces::parts(LinkedPieces::text(passages[0]), passages[0]);
  if (linked) FUZZ_CHECK(*linked == passages[0]);

  for (size_t limit : {size_t(1), size_t(7), size_t(800)}) {
    std::string text(source);
    std::string joined;
    auto runs = SentenceRuns::split(text, limit);
    for (const SentenceRun& run : runs) {
      // A text that fits is one run that keeps its own trailing space.
      FUZZ_CHECK(runs.size() == 1 || translation_service::trailingSpace(run.text).empty());
      joined += run.text + run.gap;
    }
    FUZZ_CHECK(joined == text);
    size_t covered = 0;
    for (const PackRange& group : PassageDispatch::groups(passages[0], limit)) {
      FUZZ_CHECK(group.begin == covered);
      covered = group.end;
    }
    FUZZ_CHECK(covered == passages[0].size());
  }

  if (cut != std::string_view::npos) {
    translation_service::AttributedText answer;
    for (const std::string& run : split(input.substr(cut + 1), '\x1c')) {
      size_t mark = run.find('\x1b');
      if (mark == std::string::npos) {
        answer.push_back({run, {}});
      } else {
        answer.push_back({run.substr(mark + 1), run.substr(0, mark)});
      }
    }
    FUZZ_CHECK(PackedPassages::parts(answer, passages).size() == passages.size());
    if (auto pieces = LinkedPieces::parts(answer, passages[0])) FUZZ_CHECK(pieces->size() == passages[0].size());
  }
  return 0;
}
