/*
 * A process-wide flag, false until a test sets it.
 */
#include "webkit/webkit_downloads_testing.h"

namespace webkit_downloads::testing {

bool& savePanelsAnswer() {
  static bool answers = false;
  return answers;
}

}  // namespace webkit_downloads::testing
