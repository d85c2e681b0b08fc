// What the marked texts of one passage and of a pack share: the markers' schemes and how their
// decimal numbers read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace translation::markers {

inline constexpr std::string_view kPiece = "vc-piece";
inline constexpr std::string_view kGap = "vc-gap";

// The link's scheme (the text before its first colon), absent when it has none.
std::optional<std::string_view> scheme(std::string_view link);
// A decimal integer, with an optional sign; absent for anything else (also when it overflows).
std::optional<long long> decimal(std::string_view text);

}  // namespace translation::markers
