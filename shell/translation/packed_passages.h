// Several short passages packed into one marked text for one request: every piece marked
// "vc-piece:<p>.<j>" and every gap between passages (" · ") marked "vc-gap:<p>"; the translation
// split back passage by passage, each passage whose markers the service moved, lost or mixed up
// refused alone while its neighbours survive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/translation/apertium_stream.h"

namespace translation {

using Passage = std::vector<std::string>;

struct PackRange {
  size_t begin = 0, end = 0;  // passage positions, half-open
  bool operator==(const PackRange&) const = default;
};

namespace PackedPassages {

inline constexpr size_t kAlone = 200;  // a passage this long always travels alone
inline constexpr std::string_view kGapText = " \xc2\xb7 ";

size_t size(const Passage& passage);
// Ranges covering every position once, in order; each range is one pack.
std::vector<PackRange> packs(const std::vector<Passage>& passages, size_t limit, size_t count);
translation_service::AttributedText text(const std::vector<Passage>& passages);
// One entry per passage, absent where that passage can't be restored.
std::vector<std::optional<Passage>> parts(const translation_service::AttributedText& translated,
                                          const std::vector<Passage>& passages);
// The translation with the source's outer white space in place of its own.
Passage withSourceEdges(Passage translated, const Passage& source);

}  // namespace PackedPassages
}  // namespace translation
