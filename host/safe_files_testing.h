// Test seam of the file placement: a hook called between the steps of PlaceFile ("checked" after
// the destination was found free, "staged" just before the final rename), where a test plays
// another process swapping a link or a file in.
#pragma once

#include <functional>
#include <string_view>

namespace velto_files::testing {

std::function<void(std::string_view step)>& stepHook();

}  // namespace velto_files::testing
