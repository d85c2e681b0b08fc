/*
 * A function-local static gives one process-wide hook, empty until a test sets one.
 */
#include "host/safe_files_testing.h"

namespace velto_files::testing {

std::function<void(std::string_view step)>& stepHook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

}  // namespace velto_files::testing
